// Who is audited, seen through the whole program: audit levels from the configuration and what
// happens to each kind of user while the daemon is away.
#include <gtest/gtest.h>

#include "pty_driver.h"
#include "sandbox.h"

namespace {

class PolicySession : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/sh");
        box->AddZcxxLink("/usr/bin/bash");
        box->SetRunlevel('3');
    }
    zcxtest::RunResult RunWithoutTerminal(const std::vector<std::string>& argv) {
        zcxtest::RunOptions options;
        options.argv = argv;
        options.env = zcxtest::LoginEnv(box->DefaultUser());
        options.timeoutSeconds = 30;
        return zcxtest::Run(options);
    }
};

// A user of level 1 drops out before any terminal relay: the real shell runs on the user's own
// terminal, not on a pseudo-terminal of zcxsh.
TEST_F(PolicySession, NoAuditUserDropsOutOnTheOwnTerminal) {
    box->WriteFile("/var/zandrelcx/noautostart", "");
    box->WriteConfig("nss.user.override.userlist: zcxtest:no_audit\n");
    zcxtest::PtyOptions options;
    options.argv = {"-zcxsh"};
    options.program = zcxtest::BinDir() + "/zcxsh";
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.asUser = true;
    options.user = box->DefaultUser();
    zcxtest::PtySession session(options);
    session.Type("echo \"[$(tty)] [$CX_AUDIT]\"; exit 3\n");
    session.ReadUntilExit(15000);
    EXPECT_NE(session.Output().find("[" + session.SlaveName() + "] [0]"), std::string::npos) << session.Output();
    EXPECT_EQ(session.WaitExit(5000), 3);
}

// With the daemon down, a non-blocking user of level 0 gets the shell derived from the program
// name and goes on unaudited.
TEST_F(PolicySession, NonBlockingUserGoesOnWhileTheDaemonIsDown) {
    box->WriteConfig("cxd.watch.check.frequency: 0\n");
    box->WriteFile("/etc/zandrelpq/user.ignore", "zcxtest\n", 0644);
    auto r = RunWithoutTerminal({"-bash", "-c", "echo $0 $CX_AUDIT"});
    EXPECT_EQ(r.out, "-bash 0\n") << r.err;
    EXPECT_EQ(r.status, 0);
}

// Any other user ends at once with status 2 and nothing on the terminal.
TEST_F(PolicySession, BlockingUserEndsWithStatus2WhileTheDaemonIsDown) {
    box->WriteConfig("cxd.watch.check.frequency: 0\n");
    auto r = RunWithoutTerminal({"-bash", "-c", "echo ran"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace
