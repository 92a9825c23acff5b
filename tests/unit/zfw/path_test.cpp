/*
 * Tests zfw::Path, a value type that splits text into components with an absolute flag, joins them
 * back, and offers file-system operations that throw zfw exceptions carrying the path and the
 * strerror text. Parsing runs as a parameterized table. Value operations such as append, parent
 * and ordering need no files. File tests work inside a TempDir and compare each exception message
 * with WithError, which builds the exact expected text. One test forks and changes user, so it
 * runs only as root.
 */
#include "zfw/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "thrown_message.h"
#include "zfw/exception.h"

namespace {

using zfw::Path;
using zfwtest::TempDir;
using zfwtest::ThrownMessage;

// For one input text: the expected components, the absolute flag and the rejoined text.
struct ParseCase {
    const char* text;
    std::vector<std::string> components;
    bool absolute;
    const char* joined;
};

class PathParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PathParse, SplitsAndJoins) {
    const ParseCase& c = GetParam();
    const Path path(c.text);
    EXPECT_EQ(path.Components(), c.components);
    EXPECT_EQ(path.IsAbsolute(), c.absolute);
    EXPECT_EQ(path.Text(), c.joined);
    // Re-parsing the joined text gives an equal path, so Text() is a normal form.
    EXPECT_EQ(Path(path.Text()), path);
}

// Empty text gives no components and an empty relative path. Repeated and trailing slashes
// collapse, so "//var///zandrelpq/" joins back as "/var/zandrelpq". "." and ".." are kept as
// ordinary components, not resolved.
INSTANTIATE_TEST_SUITE_P(
    Texts, PathParse,
    testing::Values(ParseCase{"", {}, false, ""}, ParseCase{"/", {}, true, "/"},
                    ParseCase{"/etc/zandrelcx", {"etc", "zandrelcx"}, true, "/etc/zandrelcx"},
                    ParseCase{"a/b", {"a", "b"}, false, "a/b"},
                    ParseCase{"//var///zandrelpq/", {"var", "zandrelpq"}, true, "/var/zandrelpq"},
                    ParseCase{"./x/../y", {".", "x", "..", "y"}, false, "./x/../y"}));

TEST(PathValue, AppendParentLastAndOrdering) {
    Path path("/var");
    path /= Path("zandrelpq/kset.host");
    EXPECT_EQ(path.Text(), "/var/zandrelpq/kset.host");
    EXPECT_EQ(path.LastComponent(), "kset.host");
    EXPECT_EQ(path.Parent().Text(), "/var/zandrelpq");
    // The parent of a one-component absolute path is "/", and the parent of "/" is still "/". A
    // one-component relative path has an empty parent, and the root has an empty last component.
    EXPECT_EQ(Path("/var").Parent().Text(), "/");
    EXPECT_EQ(Path("/").Parent().Text(), "/");
    EXPECT_TRUE(Path("relative").Parent().IsEmpty());
    EXPECT_EQ(Path("/").LastComponent(), "");
    EXPECT_EQ((Path("a") / Path("b") / Path("c")).Text(), "a/b/c");
    // Appending an absolute path throws, and the next check shows the receiver unchanged.
    EXPECT_EQ(ThrownMessage<zfw::BadDataException>([&] { path.Append(Path("/etc")); }),
              "Attempt to append root path");
    EXPECT_EQ(path.Text(), "/var/zandrelpq/kset.host");

    // A prefix sorts before its extensions, and a relative path sorts before any absolute one, so
    // "z" < "/a". The absolute flag alone also makes "a" and "/a" unequal.
    EXPECT_LT(Path("/a/b"), Path("/a/c"));
    EXPECT_LT(Path("/a"), Path("/a/b"));
    EXPECT_LT(Path("z"), Path("/a"));
    EXPECT_FALSE(Path("/a") < Path("/a"));
    EXPECT_NE(Path("a"), Path("/a"));
}

// Every operation, including RenameTo with an empty target, throws BadDataException "Empty path".
// In the rename case the source does not exist, yet the empty check wins. The index is streamed so
// a failure names its entry.
TEST(PathValue, EveryFileOperationRefusesTheEmptyPath) {
    Path empty;
    const std::vector<std::function<void()>> operations = {
        [&] { empty.Exists(); },
        [&] { empty.IsWritable(); },
        [&] { empty.IsDirectory(); },
        [&] { empty.ChangeOwner(0, 0); },
        [&] { empty.ChangePermissions(0755); },
        [&] { empty.RenameTo(Path("/tmp/x")); },
        [&] { Path("/tmp/zfw-test-never-made").RenameTo(Path()); },
        [&] { empty.CreateDirectory(0755); },
        [&] { empty.Remove(); },
        [&] { empty.List(); },
    };
    for (size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(ThrownMessage<zfw::BadDataException>(operations[i]), "Empty path") << i;
}

// Builds the "text: strerror(error)" form that the Path exceptions are expected to carry.
std::string WithError(const std::string& text, int error) {
    return text + ": " + std::strerror(error);
}

TEST(PathFiles, ExistsIsDirectoryAndWritable) {
    TempDir dir;
    const Path file(dir.write("file", "x"));
    const Path missing = Path(dir.path()) / Path("missing");
    EXPECT_TRUE(file.Exists());
    EXPECT_FALSE(missing.Exists());
    EXPECT_TRUE(Path(dir.path()).IsDirectory());
    EXPECT_FALSE(file.IsDirectory());
    // IsDirectory, like IsWritable below, throws NotFoundException on a missing path instead of
    // answering false.
    EXPECT_EQ(ThrownMessage<zfw::NotFoundException>([&] { missing.IsDirectory(); }),
              WithError("Cannot stat " + missing.Text(), ENOENT));
    EXPECT_TRUE(file.IsWritable());
    // A missing file is an error, not a "no".
    EXPECT_EQ(ThrownMessage<zfw::NotFoundException>([&] { missing.IsWritable(); }),
              WithError("Cannot access " + missing.Text(), ENOENT));
}

// Root passes write-permission checks on any file, so the check runs in a child switched to
// another uid and gid. For that user a 0644 root-owned file must answer not writable rather than
// throwing.
TEST(PathFiles, NotWritableForAnotherUserIsFalse) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir.write("root-only", "x");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status and leaves with _exit, so no test-framework
    // cleanup runs in the forked copy. The gid is set before the uid, because after dropping the
    // uid the process could no longer change its group.
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        try {
            _exit(Path(file).IsWritable() ? 1 : 0);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered writable, 2: threw, 3: could not switch";
}

TEST(PathFiles, OwnerPermissionsAndRename) {
    TempDir dir;
    const Path file(dir.write("file", "x"));
    file.ChangePermissions(0640);
    struct stat info {};
    ASSERT_EQ(stat(file.Text().c_str(), &info), 0);
    // Only permission bits are compared, with the file-type bits masked off.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    const Path missing = Path(dir.path()) / Path("missing");
    // The mode appears in the message in hex: 0755 octal is 493, which is 1ed. The owner appears
    // as uid/gid in decimal.
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { missing.ChangePermissions(0755); }),
              WithError("Can't change permissions of " + missing.Text() + " to 1ed", ENOENT));
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { missing.ChangeOwner(12, 34); }),
              WithError("Can't change owner of " + missing.Text() + " to 12/34", ENOENT));
    // On success RenameTo moves the path object to the target. On failure, as with gone, the
    // object keeps its old value.
    Path moving = file;
    const Path target = Path(dir.path()) / Path("renamed");
    moving.RenameTo(target);
    EXPECT_EQ(moving, target);
    EXPECT_TRUE(target.Exists());
    EXPECT_FALSE(file.Exists());
    Path gone = missing;
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { gone.RenameTo(target); }),
              WithError("Cannot rename " + missing.Text() + " to " + target.Text(), ENOENT));
    EXPECT_EQ(gone, missing);
}

// Under umask 077, group and other bits would be stripped if the mode went only through mkdir.
// Getting 0755 on all three new levels shows the mode is applied explicitly. Creating the existing
// directory again throws with EEXIST.
TEST(PathFiles, CreateThreeLevelsGivesEveryNewLevelTheModeWhateverTheUmask) {
    TempDir dir;
    const Path deep = Path(dir.path()) / Path("one/two/three");
    const mode_t old = umask(077);
    deep.CreateDirectory(0755);
    umask(old);
    for (const char* level : {"one", "one/two", "one/two/three"}) {
        struct stat info {};
        ASSERT_EQ(stat((dir.path() + "/" + level).c_str(), &info), 0) << level;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << level;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << level;
    }
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { deep.CreateDirectory(0755); }),
              WithError("Cannot create directory " + deep.Text(), EEXIST));
}

// Remove deletes a tree with nested files. The symlink inside points into another TempDir, and
// removing the tree unlinks the link without deleting what it points to. Removing a file that is
// already gone throws.
TEST(PathFiles, RemoveEmptiesDirectoriesAndNeverFollowsLinks) {
    TempDir dir;
    TempDir outside;
    const std::string kept = outside.write("kept", "x");
    const Path tree = Path(dir.path()) / Path("tree");
    (tree / Path("a/b")).CreateDirectory(0700);
    dir.write("tree/a/b/file", "1");
    dir.write("tree/top", "2");
    ASSERT_EQ(symlink(outside.path().c_str(), (tree.Text() + "/a/link").c_str()), 0);
    tree.Remove();
    EXPECT_FALSE(tree.Exists());
    EXPECT_EQ(access(kept.c_str(), F_OK), 0);
    const std::string file = dir.write("single", "x");
    Path(file).Remove();
    EXPECT_FALSE(Path(file).Exists());
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { Path(file).Remove(); }),
              WithError("Cannot remove file " + file, ENOENT));
}

// Entries made as b, a, c come back sorted and without "." or "..". A missing directory gives
// NotFoundException, and a regular file gives SystemException with ENOTDIR.
TEST(PathFiles, ListingNamesEntriesAndReportsMissingAndUnopenable) {
    TempDir dir;
    dir.write("b", "");
    dir.write("a", "");
    ASSERT_EQ(mkdir((dir.path() + "/c").c_str(), 0755), 0);
    EXPECT_EQ(Path(dir.path()).List(), (std::vector<std::string>{"a", "b", "c"}));
    const std::string missing = dir.path() + "/missing";
    EXPECT_EQ(ThrownMessage<zfw::NotFoundException>([&] { Path(missing).List(); }),
              WithError(missing + ": No such directory", ENOENT));
    const std::string file = dir.path() + "/a";
    EXPECT_EQ(ThrownMessage<zfw::SystemException>([&] { Path(file).List(); }),
              WithError(file + ": Failed to open", ENOTDIR));
}

}  // namespace
