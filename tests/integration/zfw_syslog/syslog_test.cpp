// Records of the framework logger really reach the syslog socket. Runs in the private mount
// namespace of the sandbox, whose "/dev/log" is a socket read here.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "zfw/exception.h"
#include "zfw/log.h"
#include "zfw/properties.h"

#include "sandbox.h"

namespace {

// Waits up to `seconds` for a child; kills it when it takes longer. The exit status, or -1.
int waitChild(pid_t child, int seconds) {
    // Polls every 100 ms without blocking, so `seconds * 10` tries span about `seconds`; 30
    // seconds gives 300 tries. A child ended by a signal reports -1 just like a time-out, so
    // callers expecting 0 fail either way.
    int status = 0;
    for (int tries = 0; tries < seconds * 10; ++tries) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        usleep(100 * 1000);
    }
    // After the time-out the child is killed and reaped with a blocking wait, so it leaves no
    // zombie behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// SetUp starts listening on the syslog socket only when the sandbox did not skip the test; next()
// then reads those datagrams in arrival order.
class SyslogTest : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->ListenSyslog();
    }

    // The next datagram, or "" after two seconds.
    std::string next() { return box->NextSyslog(2000); }

    // The prefix that records carry after the priority: the short program name, the PID in
    // brackets, a colon and a space, as in "zfw_syslog_test[1234]: ".
    static std::string tag() { return std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]: "; }
};

// Only the two records at or above INFO arrive. The zcx.cxsh record gets local3 through the
// facility set for "zcx", and the util.file record keeps auth.
TEST_F(SyslogTest, RecordsArriveWithFacilityAndLevelPriority) {
    CProperties2 props;
    props.setProperty("log", "INFO");
    props.setProperty("logger.facility.zcx", "local3");
    zfw::Logger::reconfigure(props);

    ZFW_LOG(zfw::Logger::get("zcx.cxsh"), zfw::LVL_WARN, "hello %d", 1);
    // It is below INFO, so it sends no datagram; if it passed, the second next() would read it
    // instead of "second".
    ZFW_LOG(zfw::Logger::get("util.file"), zfw::LVL_DEBUG, "below the level");
    ZFW_LOG(zfw::Logger::get("util.file"), zfw::LVL_INFO, "second");

    const std::string first = next();
    EXPECT_EQ(0u, first.find("<156>")) << first;  // local3 (19 * 8) + warning (4)
    EXPECT_NE(std::string::npos, first.find(tag() + "WARN  zcx.cxsh hello 1")) << first;
    const std::string second = next();
    EXPECT_EQ(0u, second.find("<38>")) << second;  // auth (4 * 8) + info (6)
    EXPECT_NE(std::string::npos, second.find(tag() + "INFO  util.file second")) << second;
}

TEST_F(SyslogTest, ExceptionRecordsReachSyslogWhenUtilExceptIsAtDebug) {
    // Only util.except is lowered to DEBUG, and the throw macro's record is expected to reach
    // syslog before the catch swallows the exception.
    zfw::Logger::configureFromSingleProperty("log.util.except", "DEBUG");
    try {
        ZFW_THROW_SYSTEM(EAGAIN, "OS call failed");
    } catch (const zfw::SystemException&) {
    }
    const std::string record = next();
    EXPECT_EQ(0u, record.find("<39>")) << record;  // auth + debug
    EXPECT_NE(std::string::npos,
              record.find("DEBUG util.except zfw::SystemException OS call failed: " + std::string(std::strerror(EAGAIN))))
        << record;
}

TEST_F(SyslogTest, ConfigurationFileDrivesLevelsAndDestination) {
    // Root never appends to a configured file; the refusal itself goes to syslog.
    box->WriteConfig("log=WARN\nlogger.destination=/var/log/zfw-test.log\n");
    // The instance is expected to have loaded the file written above; the rest of the test relies
    // on its log=WARN level and its destination.
    CProperties2* props = CProperties2::instance();
    ASSERT_TRUE(props->hasStore());

    ZFW_LOG(zfw::Logger::get("zcx.cxsh"), zfw::LVL_INFO, "filtered out");
    ZFW_LOG(zfw::Logger::get("zcx.cxsh"), zfw::LVL_ERROR, "kept");

    // The refusal comes before the kept record. The INFO record was filtered out by log=WARN, so
    // no datagram for it is ever read.
    const std::string refusal = next();
    EXPECT_EQ(0u, refusal.find("<35>")) << refusal;  // auth + err
    EXPECT_NE(std::string::npos, refusal.find(tag() + "Could not open /var/log/zfw-test.log: ")) << refusal;
    const std::string kept = next();
    EXPECT_NE(std::string::npos, kept.find(tag() + "ERROR zcx.cxsh kept")) << kept;
    // The root process must not have created the destination file.
    struct stat st {};
    EXPECT_NE(0, stat("/var/log/zfw-test.log", &st));
}

TEST_F(SyslogTest, UnprivilegedProcessWritesAndRotatesTheConfiguredFile) {
    // A new world-writable directory lets the process running as uid 65534 create the log file and
    // its rotated copies.
    char dir[] = "/tmp/zfw-file-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, chmod(dir, 0777));
    const std::string path = std::string(dir) + "/zfw.log";
    box->WriteConfig("logger.destination=" + path +
                "\nlogger.file.maxsize=1\nlogger.file.maxcount=2\nlogger.file.zip.backup=true\n"
                "logger.file.flush.frequency=0\n");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user because setgid fails once root is given up. Exit
        // codes 3 and 4 show which setup step failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        // Reload: an earlier test of this process may have created the object already.
        if (!CProperties2::instance(0, true)->hasStore()) _exit(4);
        const std::string filler(450, 'f');
        // About 2.4 MiB: the 1 MiB file rotates twice.
        for (int n = 0; n < 5000; ++n) ZFW_LOG(zfw::Logger::get("zcx.cxsh"), zfw::LVL_WARN, "%05d %s", n, filler.c_str());
        _exit(0);
    }
    // Records wrongly sent to syslog would fill the unread socket and block the child.
    ASSERT_EQ(0, waitChild(child, 30)) << "the writer failed or did not finish within 30 seconds";

    struct stat st {};
    // With maxcount=2 and zipped backups, two compressed copies sit beside the current file, with
    // no .3.gz and no uncompressed .1 left over.
    EXPECT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0, stat((path + ".1.gz").c_str(), &st));
    EXPECT_EQ(0, stat((path + ".2.gz").c_str(), &st));
    EXPECT_NE(0, stat((path + ".3.gz").c_str(), &st));
    EXPECT_NE(0, stat((path + ".1").c_str(), &st));
    std::ifstream current(path);
    std::string last;
    // The last line must be record 04999, which shows the final records went to the current file
    // after the rotations. The tag carries the child's PID, not the test's.
    for (std::string line; std::getline(current, line);) last = line;
    EXPECT_NE(std::string::npos, last.find("zfw_syslog_test[" + std::to_string(child) + "]: WARN  zcx.cxsh 04999 ")) << last;
    // Nothing of it went to syslog.
    EXPECT_EQ("", next());
}

TEST_F(SyslogTest, BufferedFileLinesSurviveExitAndExec) {
    char dir[] = "/tmp/zfw-flush-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, chmod(dir, 0777));
    const std::string path = std::string(dir) + "/zfw.log";
    // The default write-back buffer (10 KiB) holds the few lines written here.
    box->WriteConfig("logger.destination=" + path + "\n");

    // Two ways a process ends: a normal exit, where the logger must write the buffered line
    // itself, and an exec, which replaces the process image, so the buffer is flushed explicitly
    // first.
    const struct {
        const char* how;
        bool flushThenExec;
    } cases[] = {{"exit", false}, {"exec", true}};
    for (const auto& c : cases) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            if (!CProperties2::instance(0, true)->hasStore()) _exit(4);
            ZFW_LOG(zfw::Logger::get("zcx.cxsh"), zfw::LVL_WARN, "last words before %s", c.how);
            if (c.flushThenExec) {
                zfw::Logger::flush();
                execl("/bin/true", "true", static_cast<char*>(nullptr));
                // Reached only when execl fails.
                _exit(5);
            }
            // std::exit, unlike _exit, runs exit handlers and static destructors, where a buffered
            // line can still be written out.
            std::exit(0);
        }
        ASSERT_EQ(0, waitChild(child, 30)) << c.how;
        // The file is never truncated between cases, so it builds up; the `how` text in each line
        // keeps the two searches apart.
        std::ifstream file(path);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, text.find(std::string("WARN  zcx.cxsh last words before ") + c.how)) << c.how;
    }
}

TEST_F(SyslogTest, ForkedChildDoesNotWriteItsParentsBufferedLines) {
    char dir[] = "/tmp/zfw-fork-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, chmod(dir, 0777));
    const std::string path = std::string(dir) + "/zfw.log";
    box->WriteConfig("logger.destination=" + path + "\n");

    // This process buffers one line and then forks, so the grandchild starts with a copy of that
    // buffer; each line must still appear exactly once in the file.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        if (!CProperties2::instance(0, true)->hasStore()) _exit(4);
        zfw::Logger& logger = zfw::Logger::get("zcx.cxsh");
        ZFW_LOG(logger, zfw::LVL_WARN, "line of the parent");
        const pid_t child = fork();
        if (child < 0) _exit(5);
        if (child == 0) {
            ZFW_LOG(logger, zfw::LVL_WARN, "line of the child");
            std::exit(0);
        }
        int childStatus = 0;
        // Exit code 6 reports that the grandchild was not reaped or did not exit with 0.
        if (waitpid(child, &childStatus, 0) != child || childStatus != 0) _exit(6);
        std::exit(0);
    }
    ASSERT_EQ(0, waitChild(parent, 30));

    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Counts occurrences by restarting the search one byte past each match; "line of the parent"
    // found twice would mean the grandchild wrote the inherited line too.
    auto count = [&text](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(1u, count("line of the parent")) << text;
    EXPECT_EQ(1u, count("line of the child")) << text;
}

}  // namespace
