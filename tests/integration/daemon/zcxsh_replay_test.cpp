// An audited zcxsh session on a terminal, recorded by cxd-dev: replaying the record shows what the
// user's terminal showed.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cxd_dev_runner.h"
#include "pty_driver.h"
#include "sandbox.h"

namespace {

constexpr char kInstalledShell[] = "/usr/share/zandrelpq/bin/zcxsh";
constexpr int kWaitMs = 10000;

class ZcxshReplayTest : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/sh");
        // The overlay on /dev hides /dev/pts, so terminals come from a devpts instance of our own.
        box->MakeWritable("/dev");
        ASSERT_EQ(mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                        "newinstance,ptmxmode=0666,mode=0620"), 0) << std::strerror(errno);
        ASSERT_EQ(mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        ownMounts_ = true;
        const zcxtest::TestUser& user = box->DefaultUser();
        box->WriteConfig("cxd.watch.check.frequency=0\nnss.user.override.userlist=" + user.name +
                         ":audit_required\n");
        daemon_.SetSocketPath("/var/zandrelcx/audit");
        ASSERT_TRUE(daemon_.Start({}, "passwd " + user.name + ":x:" + std::to_string(user.uid) +
                                          ":" + std::to_string(user.gid) + "::" + user.home +
                                          ":/bin/sh\nrunlevel 3\n"));
    }
    void TearDown() override {
        daemon_.Stop();
        if (ownMounts_) {
            umount("/dev/ptmx");
            umount("/dev/pts");
        }
        zcxtest::SandboxTest::TearDown();
    }

    CxdDevRunner daemon_;
    bool ownMounts_ = false;
};

TEST_F(ZcxshReplayTest, ReplayShowsWhatTheTerminalShowed) {
    zcxtest::PtyOptions options;
    options.program = kInstalledShell;
    options.argv = {"zcxsh", "-c", "printf 'one\\n'; printf 'two\\033[1m\\n' >&2; printf three"};
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.env["SHELL"] = kInstalledShell;
    options.asUser = true;
    options.user = box->DefaultUser();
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
