// The relay through the real program: zcxsh at its installed path on a pseudo-terminal as the test
// user, audited by cxd-dev at "/var/zandrelcx/audit", with /bin/sh as the real shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "pty_driver.h"
#include "sandbox.h"

namespace {

constexpr int kWaitMs = 10000;

class RelaySession : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/sh");
        box->MakeWritable("/dev");
        terminals_ = std::make_unique<zcxtest::PrivateTerminals>();
        daemon_.SetSocketPath(zcxtest::kDaemonSocket);
        const zcxtest::TestUser& user = box->DefaultUser();
        ASSERT_TRUE(daemon_.Start({}, zcxtest::PasswdAnswer(user, "/bin/sh") + "auditlevel * 2\nrunlevel 3\n"));
        box->WriteConfig(zcxtest::AuditRequiredConfig(user));
    }
    void TearDown() override {
        daemon_.Stop();
        terminals_.reset();
        zcxtest::SandboxTest::TearDown();
    }
    // A login of the test user whose real shell runs `script`.
    zcxtest::PtyOptions Login(const std::string& script) {
        zcxtest::PtyOptions o = zcxtest::InstalledShellOnTerminal(box->DefaultUser(), {"-zcxsh", "-c", script});
        o.env["PATH"] = "/usr/bin:/bin";
        return o;
    }
    // The audit stream reached the daemon: some frame carries `text`.
    bool DaemonSaw(const std::string& text) {
        std::string all;
        for (const CapturedFrame& f : daemon_.Frames()) all.append(reinterpret_cast<const char*>(f.body.data()), f.body.size());
        return all.find(text) != std::string::npos;
    }

    CxdDevRunner daemon_;
    std::unique_ptr<zcxtest::PrivateTerminals> terminals_;
};

TEST_F(RelaySession, ShellHasOnlyItsTerminalOnZeroToTwoAndTheUsersTerminalIsRawThenRestored) {
    zcxtest::PtySession s(Login(
        "python3 -c \"import os\nfds=[]\nfor fd in range(100):\n  try:\n    os.fstat(fd); fds.append(fd)\n"
        "  except OSError: pass\nprint('FDS', fds)\"; : </dev/tty && echo CTTY-OK; echo READY; read x; exit 5"));
    // Taken before the program started: it may make the terminal raw at any moment.
    const struct termios before = s.InitialAttributes();
    ASSERT_TRUE(s.WaitFor("READY", kWaitMs)) << s.Output();
    EXPECT_FALSE(s.SlaveAttributes().c_lflag & ICANON);
    s.Type("x\r");
    EXPECT_EQ(s.WaitExit(kWaitMs), 5);
    const struct termios after = s.SlaveAttributes();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
    EXPECT_NE(s.Output().find("FDS [0, 1, 2]\r\n"), std::string::npos) << s.Output();
    EXPECT_NE(s.Output().find("CTTY-OK"), std::string::npos) << s.Output();
    EXPECT_TRUE(DaemonSaw("READY"));
}

TEST_F(RelaySession, ExitStatusIsTheShells) {
    const struct {
        const char* script;
        int expect;
    } cases[] = {{"exit 0", 0}, {"exit 42", 42}, {"kill -9 $$", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        zcxtest::PtySession s(Login(c.script));
        EXPECT_EQ(s.WaitExit(kWaitMs), c.expect) << s.Output();
    }
}

TEST_F(RelaySession, WindowChangeReachesTheShellsTerminal) {
    zcxtest::PtySession s(Login("echo READY; sleep 1; stty size"));
    ASSERT_TRUE(s.WaitFor("READY", kWaitMs)) << s.Output();
    s.Resize(41, 117);
    EXPECT_TRUE(s.WaitFor("41 117", kWaitMs)) << s.Output();
    EXPECT_EQ(s.WaitExit(kWaitMs), 0);
}

// Nobody reads while the shell prints its last lines and exits: all of it still arrives.
TEST_F(RelaySession, FullTerminalGetsEveryLineAfterTheShellExits) {
    zcxtest::PtySession s(Login("i=0; while [ $i -lt 4000 ]; do echo \"line $i\"; i=$((i+1)); done"));
    usleep(1500 * 1000);
    s.SetSlowReading(512, 1);
    EXPECT_EQ(s.WaitExit(30000), 0);
    std::string expected;
    for (int i = 0; i < 4000; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(s.Output().size(), expected.size());
    EXPECT_TRUE(s.Output() == expected);  // not printed on failure: it is large
}

}  // namespace
