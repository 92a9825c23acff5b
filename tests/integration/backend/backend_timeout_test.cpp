// The backend against a daemon that accepts connections but never answers (its process is
// stopped), with "lrpc2.timeout" 2 in the fixed configuration file: the first connect and the one
// in Open each cost the time-out, no retries follow, and only an always-allowed user is told that
// the session will not be audited.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cxd_dev_runner.h"
#include "read_file.h"
#include "sandbox.h"

namespace {

// Upper bounds show that a wait ends; a loaded machine may stretch it by this much.
constexpr double kLoadAllowanceSeconds = 20.0;

struct TimeOutCase {
    const char* name;
    const char* user;
    const char* allowedList;
    int open;
    bool toldOnStandardError;
};

class BackendTimeOut : public zcxtest::SandboxTest, public ::testing::WithParamInterface<TimeOutCase> {
protected:
    void TearDown() override {
        daemon_.Stop();
        zcxtest::SandboxTest::TearDown();
    }
    CxdDevRunner daemon_;
};

TEST_P(BackendTimeOut, OpenCostsTheTimeOutAndTellsOnlyAlwaysAllowedUsers) {
    const TimeOutCase& c = GetParam();
    box->WriteConfig(std::string("lrpc2.timeout=2\ncxsh.user.alwaysallowed.list=") + c.allowedList + "\n");
    daemon_.SetSocketPath("/var/zandrelcx/audit");
    ASSERT_TRUE(daemon_.Start({}));
    ASSERT_TRUE(daemon_.Pause());

    const std::string log = box->Scratch() + "/client.log";
    box->WriteFile(log, "");
    zcxtest::RunOptions options;
    options.program = BACKEND_HARNESS;
    options.argv = {"backend_harness", c.user, "2", log};
    options.asUser = false;
    options.timeoutSeconds = 30;
    const auto start = std::chrono::steady_clock::now();
    const zcxtest::RunResult r = zcxtest::Run(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(r.out, "connected=0\nopen=" + std::to_string(c.open) + "\n") << r.err;
    EXPECT_GE(seconds, 3.9);
    EXPECT_LT(seconds, 4.0 + kLoadAllowanceSeconds);
    const std::string told =
        "Corvix was unable to establish communication with the Corvix daemon due to a timeout. This session will not "
        "be audited.\n";
    EXPECT_EQ(r.err, c.toldOnStandardError ? told : "");
    const std::string text = zcxtest::ReadFile(log);
    EXPECT_NE(text.find("WARNING: Corvix was unable to establish communication with the Corvix daemon due to a timeout."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Corvix will establish a connection"), std::string::npos) << text;
}

class BackendTimeOutPing : public zcxtest::SandboxTest {
protected:
    void TearDown() override {
        daemon_.Stop();
        zcxtest::SandboxTest::TearDown();
    }
    CxdDevRunner daemon_;
};

INSTANTIATE_TEST_SUITE_P(Users, BackendTimeOut,
                         ::testing::Values(TimeOutCase{"AlwaysAllowed", "zcxtest", "root,zcxtest", 1, true},
                                           TimeOutCase{"Audited", "zcxtest", "root", 2, false}),
                         [](const ::testing::TestParamInfo<TimeOutCase>& info) { return std::string(info.param.name); });

// A ping that meets a daemon which stopped answering mid-session: the request time-out, then the
// reconnect with its retries and waits, then the ping gives up with 2.
TEST_F(BackendTimeOutPing, PingGivesUpAfterTheTimeOutAndTheTimedReconnect) {
    box->WriteConfig("lrpc2.timeout=2\ncxsh.reconnect.cxd.retry.count=2\ncxsh.reconnect.cxd.wait.time=1\n");
    daemon_.SetSocketPath("/var/zandrelcx/audit");
    ASSERT_TRUE(daemon_.Start({}));
    const std::string log = box->Scratch() + "/client.log";
    box->WriteFile(log, "");

    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t harness = fork();
    if (harness == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        execl(BACKEND_HARNESS, "backend_harness", "zcxtest", "2", log.c_str(), "ping", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    std::string out;
    auto readUntil = [&](const std::string& text) {
        char buffer[256];
        while (out.find(text) == std::string::npos) {
            const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n <= 0) return false;
            out.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };
    ASSERT_TRUE(readUntil("open=0\n")) << out;
    ASSERT_TRUE(daemon_.Pause());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(write(toChild[1], "\n", 1), 1);
    EXPECT_TRUE(readUntil("ping=")) << out;
    readUntil("\n");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(toChild[1]);
    close(fromChild[0]);
    waitpid(harness, nullptr, 0);

    EXPECT_NE(out.find("ping=2\n"), std::string::npos) << out;
    // The ping's time-out, then two handshakes that time out with one wait between them.
    EXPECT_GE(seconds, 2 + 2 * 2 + 1 - 0.2);
    EXPECT_LT(seconds, 2 + 2 * 2 + 1 + kLoadAllowanceSeconds);
    const std::string text = zcxtest::ReadFile(log);
    for (const char* line :
         {"INFO: Corvix daemon is not responsive, trying to reconnect to cxd with time out.",
          "ERROR: Corvix daemon is not responsive and cannot be connected automatically. Audit is STOPPED. Please "
          "restart cxd.",
          "ERROR: Unable to reconnect: Unable to send lrpc2 message: 408",
          "This session may show as disconnected."}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

}  // namespace
