// zcxsh asking cxd-dev for the user's shell, and what happens when it cannot.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cxd_dev_runner.h"
#include "sandbox.h"
#include "syslog_text.h"

namespace {

class ZcxshDaemonTest : public zcxtest::SandboxTest {
protected:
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
    zcxtest::RunResult RunZcxsh() {
        zcxtest::RunOptions options;
        options.argv = {"-zcxsh", "-c", "true"};
        options.env = zcxtest::LoginEnv(box->DefaultUser());
        options.timeoutSeconds = 20;
        return zcxtest::Run(options);
    }
    std::string SyslogText() { return zcxtest::SyslogText(*box, 100); }
    bool AskedFor(uint32_t id) {
        for (const CapturedFrame& frame : daemon_.Frames()) {
            if (frame.id == id) return true;
        }
        return false;
    }

    CxdDevRunner daemon_;
};

TEST_F(ZcxshDaemonTest, PreferredShellComesFromTheDaemon) {
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n");
    ASSERT_TRUE(daemon_.Start({}, "passwd zcxtest:x:4242:4242::/home/zcxtest:/bin/sh\n"));
    const zcxtest::RunResult result = RunZcxsh();
    EXPECT_FALSE(result.timedOut);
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
    EXPECT_FALSE(AskedFor(10));
    EXPECT_FALSE(AskedFor(501));
    EXPECT_NE(SyslogText().find(
                  "Couldn't query cxd for user's shell, as cxd has been stopped by administrator"),
              std::string::npos);
}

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

}  // namespace
