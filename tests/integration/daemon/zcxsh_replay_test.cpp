// An audited zcxsh session on a terminal, recorded by cxd-dev: replaying the record shows what the
// user's terminal showed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "pty_driver.h"
#include "sandbox.h"

namespace {

constexpr int kWaitMs = 10000;

class ZcxshReplayTest : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/sh");
        box->MakeWritable("/dev");
        terminals_ = std::make_unique<zcxtest::PrivateTerminals>();
        const zcxtest::TestUser& user = box->DefaultUser();
        box->WriteConfig(zcxtest::AuditRequiredConfig(user));
        daemon_.SetSocketPath(zcxtest::kDaemonSocket);
        ASSERT_TRUE(daemon_.Start({}, zcxtest::PasswdAnswer(user, "/bin/sh") + "runlevel 3\n"));
    }
    void TearDown() override {
        daemon_.Stop();
        terminals_.reset();
        zcxtest::SandboxTest::TearDown();
    }

    CxdDevRunner daemon_;
    std::unique_ptr<zcxtest::PrivateTerminals> terminals_;
};

TEST_F(ZcxshReplayTest, ReplayShowsWhatTheTerminalShowed) {
    const zcxtest::PtyOptions options = zcxtest::InstalledShellOnTerminal(
        box->DefaultUser(), {"zcxsh", "-c", "printf 'one\\n'; printf 'two\\033[1m\\n' >&2; printf three"});
    std::string screen;
    {
        zcxtest::PtySession pty(options);
        pty.ReadUntilExit(kWaitMs);
        EXPECT_EQ(pty.WaitExit(kWaitMs), 0);
        screen = pty.Output();
    }
    ASSERT_NE(screen.find("one\r\ntwo\x1b[1m\r\nthree"), std::string::npos) << screen;

    const std::vector<std::string> records = daemon_.SessionFiles();
    ASSERT_EQ(records.size(), 1u);
    const ProgramResult replay =
        RunProgram({CxdDevRunner::BinaryPath(), "replay", records[0], "--speed", "1000"});
    EXPECT_EQ(replay.status, 0);
    // The record begins with the banner, which the shell sends to the daemon only; everything
    // after it is what the terminal showed, byte for byte.
    ASSERT_GE(replay.out.size(), screen.size());
    EXPECT_EQ(replay.out.substr(replay.out.size() - screen.size()), screen);
    EXPECT_EQ(replay.out.rfind("/bin/sh -c printf 'one\\n'; ", 0), 0u) << replay.out;
}

}  // namespace
