// zcxsh asking cxd-dev for the user's shell, and what happens when it cannot.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cxd_dev_runner.h"
#include "sandbox.h"
#include "syslog_text.h"

namespace {

class ZcxshDaemonTest : public zcxtest::SandboxTest {
protected:
    // Returns early when skipped or without a sandbox; syslog is listened to before any zcxsh run
    // so its lines are captured.
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped() || box == nullptr) return;
        box->ListenSyslog();
        daemon_.SetSocketPath("/var/zandrelcx/audit");
    }
    void TearDown() override {
        daemon_.Stop();
        zcxtest::SandboxTest::TearDown();
    }
    // A login-style run ("-zcxsh -c true") with the user's login environment; the extra entries
    // are added last and replace entries of the same name.
    zcxtest::RunResult RunZcxsh(const std::map<std::string, std::string>& extraEnv = {}) {
        zcxtest::RunOptions options;
        options.argv = {"-zcxsh", "-c", "true"};
        options.env = zcxtest::LoginEnv(box->DefaultUser());
        for (const auto& [name, value] : extraEnv) options.env[name] = value;
        options.timeoutSeconds = 20;
        return zcxtest::Run(options);
    }
    std::string SyslogText() { return zcxtest::SyslogText(*box, 100); }
    // True when any captured frame carries `id`.
    bool AskedFor(uint32_t id) {
        for (const CapturedFrame& frame : daemon_.Frames()) {
            if (frame.id == id) return true;
        }
        return false;
    }

    CxdDevRunner daemon_;
};

TEST_F(ZcxshDaemonTest, PreferredShellComesFromTheDaemon) {
    // Each test writes the same DEBUG log level and sets cxd.watch.check.frequency to 0.
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n");
    ASSERT_TRUE(daemon_.Start({}, "passwd zcxtest:x:4242:4242::/home/zcxtest:/bin/sh\n"));
    const zcxtest::RunResult result = RunZcxsh();
    EXPECT_FALSE(result.timedOut);
    // Frames 10 and 501 both arrived, and syslog shows the shell the daemon returned.
    EXPECT_TRUE(AskedFor(10));
    EXPECT_TRUE(AskedFor(501));
    EXPECT_NE(SyslogText().find("Cxd returns user's shell: /bin/sh"), std::string::npos);
}

TEST_F(ZcxshDaemonTest, AdministratorMarkerKeepsTheDaemonUnasked) {
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n");
    box->WriteFile("/var/zandrelcx/noautostart", "");
    ASSERT_TRUE(daemon_.Start({}, "passwd zcxtest:x:4242:4242::/home/zcxtest:/bin/sh\n"));
    const zcxtest::RunResult result = RunZcxsh();
    EXPECT_FALSE(result.timedOut);
    // With the marker present, neither frame reaches the daemon even though it is running.
    EXPECT_FALSE(AskedFor(10));
    EXPECT_FALSE(AskedFor(501));
    EXPECT_NE(SyslogText().find(
                  "Couldn't query cxd for user's shell, as cxd has been stopped by administrator"),
              std::string::npos);
}

// No daemon is started: zcxsh exits with status 2 and writes nothing to stdout or stderr, only to
// syslog.
TEST_F(ZcxshDaemonTest, UnreachableDaemonEndsABlockingUserWithStatusTwo) {
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n");
    const zcxtest::RunResult result = RunZcxsh();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_NE(SyslogText().find("Couldn't query cxd for user's shell, and program exits now"),
              std::string::npos);
}

// A socket name written as a reference stays that text: the login's environment cannot send the
// session to a daemon of the caller's choice.
TEST_F(ZcxshDaemonTest, SocketNamedByAVariableIgnoresTheEnvironment) {
    // The socket is named "$SOCK" in the configuration while the daemon listens on "other" and the
    // environment sets SOCK to "other"; neither frame arriving shows the text was not expanded.
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\ncxd.socket=$SOCK\n");
    daemon_.SetSocketPath("/var/zandrelcx/other");
    ASSERT_TRUE(daemon_.Start({}, "passwd zcxtest:x:4242:4242::/home/zcxtest:/bin/sh\n"));
    const zcxtest::RunResult result = RunZcxsh({{"SOCK", "other"}});
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(AskedFor(10));
    EXPECT_FALSE(AskedFor(501));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(SyslogText().find("Couldn't query cxd for user's shell, and program exits now"),
              std::string::npos);
}

// The always-permitted list named by a reference: the login's environment cannot point the session
// at a list of its choice. The literal path shows the same list grants the right.
TEST_F(ZcxshDaemonTest, AlwaysPermittedListNamedByAVariableIgnoresTheEnvironment) {
    // A passwd-style line for the test user in the list file.
    box->WriteFile("/etc/zandrelpq/granted.lst", "zcxtest:x:4242:4242::/home/zcxtest:/bin/sh\n");
    const std::string granted = "The current user zcxtest has the always permitted login right.";
    // The same run twice: "$APU" must not grant the right even though APU names the list, and the
    // literal path must grant it.
    for (const auto& [path, grants] : {std::make_pair("$APU", false),
                                        std::make_pair("/etc/zandrelpq/granted.lst", true)}) {
        box->WriteConfig(std::string("log=DEBUG\ncxd.watch.check.frequency=0\nrk.apu.file.path=") +
                         path + "\n");
        // The syslog length before the run, so only this run's lines are searched.
        const size_t seen = zcxtest::SyslogText(*box, 0).size();
        const zcxtest::RunResult result = RunZcxsh({{"APU", "/etc/zandrelpq/granted.lst"}});
        EXPECT_FALSE(result.timedOut) << path;
        const std::string log = SyslogText().substr(seen);
        EXPECT_EQ(log.find(granted) != std::string::npos, grants) << path << "\n" << log;
    }
}

}  // namespace
