// zcxsh writes its framework records at once and starts no thread: a record logged before it
// executes the real shell is in the log file afterwards, and the process that relays an audited
// session has a single thread, also with "logger.queue.size" configured.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "pty_driver.h"
#include "read_file.h"
#include "sandbox.h"
#include "zfw/log.h"

namespace {

constexpr int kWaitMs = 10000;

// A log file the test user may append to; buffered lines stay in memory until 512 KiB gather,
// so whatever is in the file was flushed on purpose.
std::string FileLogConfig(const std::string& path) {
    return "log=DEBUG\nlogger.destination=" + path +
           "\nlogger.file.flush.frequency=512\nlogger.queue.size=256\n";
}

class WriterSession : public zcxtest::SandboxTest {
  protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/sh");
        box->SetRunlevel('3');
        const zcxtest::TestUser& user = box->DefaultUser();
        logPath_ = box->Scratch() + "/zcxsh.log";
        box->WriteFile(logPath_, "", 0644, user.uid, user.gid);
    }
    std::string logPath_;
};

TEST_F(WriterSession, RecordsLoggedBeforeTheRealShellIsExecutedAreInTheLogFile) {
    // The administrator stopped auditing: zcxsh drops out by executing the real shell.
    box->WriteFile("/var/zandrelcx/noautostart", "");
    box->ListenSyslog();
    box->WriteConfig(FileLogConfig(logPath_) + "cxd.watch.check.frequency=0\n");
    zcxtest::RunOptions options;
    options.argv = {"zcxsh", "-c", "echo SHELL-RAN"};
    options.program = zcxtest::kInstalledShell;
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.env["SHELL"] = zcxtest::kInstalledShell;
    const zcxtest::RunResult result = zcxtest::Run(options);
    ASSERT_EQ(0, result.status) << result.out << result.err;
    ASSERT_NE(std::string::npos, result.out.find("SHELL-RAN")) << result.out;

    const std::string log = zcxtest::ReadFile(logPath_);
    // Logged while the configuration was loaded, long before the exec, and buffered until it.
    EXPECT_NE(std::string::npos, log.find("DEBUG util.properties property: logger.queue.size=256"))
        << log;
    // The last record before the exec: the audit-trail event of the drop-out found no library.
    const std::string lastRecord =
        "DEBUG atproxy.libloader Audit trail proxy library is unavailable.\n";
    ASSERT_GT(log.size(), lastRecord.size()) << log;
    EXPECT_EQ(lastRecord, log.substr(log.size() - lastRecord.size())) << log;
}

TEST_F(WriterSession, AuditedSessionRelaysOnASingleThread) {
    box->MakeWritable("/dev");
    zcxtest::PrivateTerminals terminals;
    CxdDevRunner daemon;
    daemon.SetSocketPath(zcxtest::kDaemonSocket);
    const zcxtest::TestUser& user = box->DefaultUser();
    ASSERT_TRUE(
        daemon.Start({}, zcxtest::PasswdAnswer(user, "/bin/sh") + "auditlevel * 2\nrunlevel 3\n"));
    box->WriteConfig(zcxtest::AuditRequiredConfig(user) + FileLogConfig(logPath_));

    // The real shell's parent is the zcxsh process that relays the session.
    zcxtest::PtyOptions o = zcxtest::InstalledShellOnTerminal(
        user, {"-zcxsh", "-c", "grep Threads /proc/$PPID/status; exit 3"});
    o.env["PATH"] = "/usr/bin:/bin";
    zcxtest::PtySession s(o);
    EXPECT_EQ(3, s.WaitExit(kWaitMs)) << s.Output();
    daemon.Stop();
    EXPECT_NE(std::string::npos, s.Output().find("Threads:\t1\r\n")) << s.Output();
    // The framework logger did write, at once, to the configured file.
    EXPECT_NE(std::string::npos,
              zcxtest::ReadFile(logPath_).find("DEBUG util.properties property: "));
}

// A failure that leaves the writer's queue loop is reported to syslog, and the writer goes on.
TEST_F(WriterSession, UnexpectedQueueFailureGoesToSyslogAndTheWriterGoesOn) {
    box->ListenSyslog();
    class BreakingSink : public zfw::RecordSink {
      public:
        void write(int, const std::string& text) override {
            if (text.find("explode") != std::string::npos)
                throw std::runtime_error("destination broke");
            std::lock_guard<std::mutex> lock(mutex);
            written += text + "\n";
        }
        std::mutex mutex;
        std::string written;
    } sink;
    zfw::RecordSink* previous = zfw::Logger::setRecordSink(&sink);
    zfw::Logger::configureFromSingleProperty("log", "INFO");
    zfw::Logger::startThread();
    ASSERT_TRUE(zfw::Logger::threadRunning());
    ZFW_LOG(zfw::Logger::get("zcx.writer"), zfw::LVL_WARN, "explode");
    ZFW_LOG(zfw::Logger::get("zcx.writer"), zfw::LVL_WARN, "after");
    zfw::Logger::flush();
    zfw::Logger::stopThread();
    zfw::Logger::setRecordSink(previous);

    const std::string record = box->NextSyslog(5000);
    EXPECT_EQ(0u, record.find("<36>")) << record;  // auth (4 * 8) + warning (4)
    EXPECT_NE(std::string::npos, record.find("]: Unexpected runqueue exception destination broke"))
        << record;
    EXPECT_EQ("WARN  zcx.writer after\n", sink.written);
}

}  // namespace
