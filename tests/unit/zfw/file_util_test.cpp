/*
 * Exercises the file helpers in zfw against a scratch directory: temporary files with a mode and
 * owner, renames and moves, mode and size queries, free-space lookup, symbolic-link resolution,
 * copying of single files and of files picked by a pattern, and the Pselect wrapper. Each test
 * builds its own TempDir, so whatever it creates stays inside that directory. ReadAll, StatOf and
 * NoEntryText give the tests file contents, lstat results and the expected text of a missing-file
 * error. Failures are checked through the exception type and message that ThrownMessage catches,
 * through records held by CaptureSink, or through text captured from standard error.
 */
#include "zfw/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "temp_dir.h"
#include "thrown_message.h"
#include "zfw/exception.h"
#include "zfw/path.h"

namespace {

using zfwtest::CaptureSink;
using zfwtest::TempDir;
using zfwtest::ThrownMessage;

std::string ReadAll(const std::string& path) {
    // Binary mode keeps every byte as written, so comparisons see the exact contents, newlines
    // included.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, not stat, so a symbolic link is described itself rather than its target. A failed
// call marks the test failed but still returns the zeroed struct, so later checks compare against
// zeros.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Builds "context: " followed by the C library's text for ENOENT, which is the form the tested
// helpers use for system errors.
std::string NoEntryText(const std::string& context) {
    return context + ": " + std::strerror(ENOENT);
}

// MakeTempFile rewrites its argument in place. The prefix "<dir>/tmp." must survive, no "XXXXXX"
// may remain, and the new name must be a regular file.
TEST(MakeTempFile, ReplacesTheTemplateByTheNameCreated) {
    TempDir dir;
    std::string name = dir.path() + "/tmp.XXXXXX";
    const int fd = zfw::MakeTempFile(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // The count dir.path().size() + 5 covers the directory plus the five characters of "/tmp.".
    EXPECT_EQ(name.compare(0, dir.path().size() + 5, dir.path() + "/tmp."), 0);
    EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
    EXPECT_TRUE(S_ISREG(StatOf(name).st_mode));
}

TEST(MakeTempFile, WithAttributesSetsModeAndOwner) {
    // Handing the file to uid 4242 and gid 4243 needs root, so unprivileged runs skip the test.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    TempDir dir;
    std::string name = dir.path() + "/owned.XXXXXX";
    const int fd = zfw::MakeTempFile(name, 0640, 4242, 4243);
    ASSERT_GE(fd, 0);
    close(fd);
    const struct stat info = StatOf(name);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_EQ(info.st_gid, 4243u);
}

// Covers two failure routes: a template without the placeholder, and a template in a directory
// that does not exist with attributes requested. Both return -1, and the directory listing must
// stay empty afterwards.
TEST(MakeTempFile, FailureLeavesNoFileAndReturnsMinusOne) {
    TempDir dir;
    std::string badTemplate = dir.path() + "/no-placeholder";
    EXPECT_EQ(zfw::MakeTempFile(badTemplate), -1);
    std::string missingDir = dir.path() + "/missing/tmp.XXXXXX";
    EXPECT_EQ(zfw::MakeTempFile(missingDir, 0600, 0, 0), -1);
    EXPECT_TRUE(zfw::Path(dir.path()).List().empty());
}

TEST(MakeTempFile, AttributesThatCannotBeSetRemoveTheFile) {
    TempDir dir;
    // The directory is made world-writable so the child, once it runs as uid 65534, can still
    // create its file there.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // Giving the file to root is refused to anyone else; as root, become someone else first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is switched before the user, because after setresuid the process can no longer
        // change its groups. The child exits 0 when MakeTempFile refused (-1), 1 when it
        // succeeded, and 3 when the switch failed.
        if (geteuid() == 0 &&
            (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        std::string name = dir.path() + "/given.XXXXXX";
        _exit(zfw::MakeTempFile(name, 0600, 0, 0) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: succeeded, 3: could not switch user";
    // The directory must be empty: the file that was created before the ownership change failed
    // has to be gone.
    EXPECT_TRUE(zfw::Path(dir.path()).List().empty());
}

TEST(OpenTempFileStream, OpensTheNewFileWithItsMode) {
    TempDir dir;
    // A umask of 077 would strip the group and other bits from a file created with 0644. Finding
    // 0644 afterwards shows the mode is applied regardless of the umask. The umask is
    // process-wide, so it is restored right after the call.
    const mode_t old = umask(077);
    std::string name = dir.path() + "/stream.XXXXXX";
    std::ofstream out;
    zfw::OpenTempFileStream(name, 0644, out);
    umask(old);
    out << "payload";
    out.close();
    EXPECT_EQ(ReadAll(name), "payload");
    EXPECT_EQ(StatOf(name).st_mode & 07777, 0644u);
}

// A template in a missing directory makes OpenTempFileStream throw SystemException with "OS call
// failed: " and the ENOENT text.
TEST(OpenTempFileStream, FailureThrowsTheSystemError) {
    TempDir dir;
    std::string name = dir.path() + "/missing/stream.XXXXXX";
    std::ofstream out;
    EXPECT_EQ(
        ThrownMessage<zfw::SystemException>([&] { zfw::OpenTempFileStream(name, 0600, out); }),
        NoEntryText("OS call failed"));
}

TEST(RenameFile, EqualNamesSucceedWithoutTouchingTheFileSystem) {
    TempDir dir;
    // A name that does not exist: rename(2) would fail, so success proves it was not called.
    const std::string missing = dir.path() + "/absent";
    EXPECT_EQ(zfw::renameFile(missing, missing), 0);
    const std::string file = dir.write("present", "data");
    const struct stat before = StatOf(file);
    EXPECT_EQ(zfw::renameFile(file, file), 0);
    const struct stat after = StatOf(file);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // rename(2) changes a file's ctime. Equal inode and ctime seconds and nanoseconds therefore
    // show the file was not renamed onto itself.
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
    EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
    EXPECT_EQ(ReadAll(file), "data");
}

// On failure, renameFile returns -1, leaves errno at ENOENT, prints its message plus a newline on
// standard error, and logs the same text exactly once.
TEST(RenameFile, FailureIsLoggedAndPrintedOnStandardError) {
    TempDir dir;
    CaptureSink sink;
    const std::string from = dir.path() + "/absent";
    const std::string to = dir.path() + "/target";
    const std::string text = "Unable to rename \"" + from + "\" to \"" + to + "\".";
    testing::internal::CaptureStderr();
    const int rc = zfw::renameFile(from, to);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(printed, text + "\n");
    EXPECT_EQ(sink.matching(text).size(), 1u);
}

TEST(RenameFile, RenamesDifferentNames) {
    TempDir dir;
    const std::string from = dir.write("a", "content");
    const std::string to = dir.path() + "/b";
    EXPECT_EQ(zfw::renameFile(from, to), 0);
    EXPECT_EQ(ReadAll(to), "content");
    // access on the old name must fail, so the file was moved rather than copied.
    EXPECT_NE(access(from.c_str(), F_OK), 0);
}

// MoveFile reports failure by throwing IOException whose text names both files plus the ENOENT
// reason. The later successful move shows the same target name works once the source exists.
TEST(MoveFile, FailureThrowsIOExceptionWithBothNames) {
    TempDir dir;
    const std::string from = dir.path() + "/absent";
    const std::string to = dir.path() + "/there";
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { zfw::MoveFile(from, to); }),
              NoEntryText("Move " + from + " to " + to + " failed"));
    const std::string real = dir.write("real", "x");
    zfw::MoveFile(real, to);
    EXPECT_EQ(ReadAll(to), "x");
}

TEST(FileMode, ReadsSetsAndReportsMissingFiles) {
    TempDir dir;
    const std::string file = dir.write("f", "12345");
    zfw::SetFileMode(file, 04751);
    // Only the permission bits are answered.
    EXPECT_EQ(zfw::GetFileMode(file), 0751u);
    // The size is the byte count of "12345".
    EXPECT_EQ(zfw::GetFileSize(file), 5u);
    const std::string missing = dir.path() + "/missing";
    // Each of the three calls on the missing name, whether reading mode, reading size or setting
    // mode, throws the same SystemException text.
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { zfw::GetFileMode(missing); }, [&] { zfw::GetFileSize(missing); },
             [&] { zfw::SetFileMode(missing, 0600); }}) {
        EXPECT_EQ(ThrownMessage<zfw::SystemException>(action), NoEntryText("OS call failed"));
    }
}

// /tmp is expected to report some free space. For a path that does not exist the call returns -1
// and logs the statfs message once.
TEST(GetFreeSpaceSize, AnswersForAFileSystemAndLogsAFailure) {
    std::uint64_t kilobytes = 0;
    EXPECT_EQ(zfw::GetFreeSpaceSize("/tmp", kilobytes), 0);
    EXPECT_GT(kilobytes, 0u);
    CaptureSink sink;
    EXPECT_EQ(zfw::GetFreeSpaceSize("/nonexistent/zfw-test", kilobytes), -1);
    EXPECT_EQ(sink.matching("statfs return (-1). Cannot detect free disk space.").size(), 1u);
}

// P builds a name inside the scratch directory. Link stores the target text exactly as given, so
// relative targets stay relative to the link's own directory. Its ASSERT only leaves Link itself;
// the test body goes on.
class SymLinkTest : public testing::Test {
  protected:
    TempDir dir;
    std::string P(const std::string& name) const { return dir.path() + "/" + name; }
    void Link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(symlink(target.c_str(), P(name).c_str()), 0) << name;
    }
};

TEST_F(SymLinkTest, RelativeTargetsCountFromTheLinksDirectory) {
    dir.write("file", "x");
    ASSERT_EQ(mkdir(P("sub").c_str(), 0755), 0);
    Link("../file", "sub/up");    // relative to sub/, not to the working directory
    Link("sub/up", "down");       // relative target that is itself a link
    Link(P("down"), "absolute");  // absolute target
    std::string resolved;
    ASSERT_TRUE(zfw::GetSymLinkPath(P("absolute"), resolved));
    // The chain is absolute → <dir>/down → sub/up → ../file. The result keeps "sub/../file" as
    // text, so ".." components are joined to the link's directory and not collapsed. A path that
    // is not a link comes back unchanged.
    EXPECT_EQ(resolved, P("sub/../file"));
    ASSERT_TRUE(zfw::GetSymLinkPath(P("file"), resolved));
    EXPECT_EQ(resolved, P("file"));
}

TEST_F(SymLinkTest, AChainOf101LinksResolves) {
    dir.write("end", "x");
    Link("end", "link101");
    // Creates link100 down to link1, each pointing at the next, so link1 reaches "end" through 101
    // links in all.
    for (int i = 100; i >= 1; --i) Link("link" + std::to_string(i + 1), "link" + std::to_string(i));
    std::string resolved;
    ASSERT_TRUE(zfw::GetSymLinkPath(P("link1"), resolved));
    EXPECT_EQ(resolved, P("end"));
}

TEST_F(SymLinkTest, ATwoLinkLoopFailsAfter101StepsWithTheCircularText) {
    Link("b", "a");
    Link("a", "b");
    // DEBUG on log.util.file makes every resolution step log "Value for symlink '", so the count
    // of those records gives the number of steps taken. configure({}) at the end restores the
    // default levels.
    zfwtest::configure({{"log.util.file", "DEBUG"}});
    CaptureSink sink;
    std::string resolved = "unchanged";
    EXPECT_FALSE(zfw::GetSymLinkPath(P("a"), resolved));
    // On failure the output string is left as it was.
    EXPECT_EQ(resolved, "unchanged");
    EXPECT_EQ(sink.matching("Value for symlink '").size(), 101u);
    // Depth 101 falls on "b": links at even depths are "a".
    const std::string circular = "Detected a potential circular sym link in " + P("b") + "!";
    EXPECT_EQ(sink.matching(circular).size(), 1u);
    zfwtest::configure({});
}

TEST_F(SymLinkTest, MissingPathsAndDanglingLinksFailWithTheirText) {
    Link("nowhere", "dangling");
    CaptureSink sink;
    std::string resolved;
    EXPECT_FALSE(zfw::GetSymLinkPath(P("dangling"), resolved));
    // A dangling link reports its missing target, not the link's name. A missing path reports
    // itself.
    EXPECT_EQ(sink.matching("Path '" + P("nowhere") + "' does not exist!").size(), 1u);
    EXPECT_FALSE(zfw::GetSymLinkPath(P("absent"), resolved));
    EXPECT_EQ(sink.matching("Path '" + P("absent") + "' does not exist!").size(), 1u);
}

TEST_F(SymLinkTest, CopyOntoASymbolicLinkReplacesTheLinkAndLeavesItsTargetAlone) {
    const std::string source = dir.write("source", "new content");
    const std::string victim = dir.write("victim", "precious");
    Link(victim, "destination");
    // CopyFile onto a link replaces the link with a regular file instead of writing through it, so
    // the link's target keeps "precious".
    zfw::CopyFile(source, P("destination"));
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_TRUE(S_ISREG(StatOf(P("destination")).st_mode));
    EXPECT_EQ(ReadAll(P("destination")), "new content");
}

TEST_F(SymLinkTest, CopyThroughSourceLinksGivesARegularFileWithTheSourceMode) {
    const std::string real = dir.write("real", std::string(200000, 'z'));
    ASSERT_EQ(chmod(real.c_str(), 0750), 0);
    Link("real", "hop1");
    Link("hop1", "hop2");
    const std::string old = dir.write("copy", "old and longer than the new content would be");
    // The source is reached through two links. The destination's longer old content must vanish
    // completely, and the copy takes the source's mode 0750 and all 200000 bytes.
    zfw::CopyFile(P("hop2"), old);
    const struct stat info = StatOf(old);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(ReadAll(old), std::string(200000, 'z'));
}

TEST_F(SymLinkTest, CopyFailuresNameTheFile) {
    // There are three failure kinds. An unresolvable source gives IOException with a trailing
    // newline. A directory source gives IOException. A destination in a missing directory gives
    // SystemException.
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { zfw::CopyFile(P("absent"), P("to")); }),
              "Failed to get real path for file:'" + P("absent") + "'\n");
    ASSERT_EQ(mkdir(P("directory").c_str(), 0755), 0);
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { zfw::CopyFile(P("directory"), P("to")); }),
              P("directory") + " is not a regular file");
    dir.write("file", "x");
    EXPECT_EQ(
        ThrownMessage<zfw::SystemException>([&] { zfw::CopyFile(P("file"), P("missing/to")); }),
        NoEntryText("OS call failed"));
}

TEST_F(SymLinkTest, CopyFilesTakesTheMatchingRegularFilesOnly) {
    ASSERT_EQ(mkdir(P("from").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("to").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("from/kset.dir").c_str(), 0755), 0);
    dir.write("from/kset.host", "h");
    dir.write("from/kset.zone", "z");
    dir.write("from/other", "o");
    // "^kset\\." matches names that start with "kset.". The directory kset.dir matches but is
    // skipped because it is not a regular file, and "other" does not match at all.
    zfw::CopyFiles(P("from"), P("to"), "^kset\\.");
    EXPECT_EQ(zfw::Path(P("to")).List(), (std::vector<std::string>{"kset.host", "kset.zone"}));
    EXPECT_EQ(ReadAll(P("to/kset.zone")), "z");
}

TEST_F(SymLinkTest, CopyFilesRefusesABadPatternAndAMissingDirectory) {
    const std::string bad = ThrownMessage<zfw::BadDataException>(
        [&] { zfw::CopyFiles(dir.path(), dir.path(), "(unclosed"); });
    // rfind(prefix, 0) == 0 is a starts-with test. The size check then demands some compiler
    // detail after the prefix.
    EXPECT_EQ(bad.rfind("CopyFiles: Error compiling pattern: ", 0), 0u) << bad;
    EXPECT_GT(bad.size(), std::strlen("CopyFiles: Error compiling pattern: "));
    // A missing source directory gives NotFoundException with "Cannot open directory <path>: " and
    // the ENOENT text.
    EXPECT_EQ(ThrownMessage<zfw::NotFoundException>(
                  [&] { zfw::CopyFiles(P("absent"), dir.path(), "."); }),
              NoEntryText("Cannot open directory " + P("absent")));
}

TEST(Pselect, ReportsReadinessAndTheError) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(fds[0], &readSet);
    const struct timespec timeout { 5, 0 };
    int error = -1;
    // One byte waits in the pipe, so the read end is ready. Pselect returns 1 ready descriptor and
    // sets error to 0. The 5-second timeout only bounds the wait.
    EXPECT_EQ(zfw::Pselect(fds[0] + 1, &readSet, nullptr, nullptr, &timeout, nullptr, &error), 1);
    EXPECT_EQ(error, 0);
    close(fds[0]);
    close(fds[1]);
    FD_ZERO(&readSet);
    FD_SET(fds[0], &readSet);
    // Once both ends are closed the descriptor is no longer open, so the call returns -1 and
    // reports EBADF through error.
    EXPECT_EQ(zfw::Pselect(fds[0] + 1, &readSet, nullptr, nullptr, &timeout, nullptr, &error), -1);
    EXPECT_EQ(error, EBADF);
}

}  // namespace
