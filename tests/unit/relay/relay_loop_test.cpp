#include "relay_loop.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_start.h"
#include "relay_test_support.h"
#include "stream_channel.h"

using namespace relaytest;

namespace {

TEST(JitteredPingIntervalTest, StaysWithinHalfTheIntervalEitherWay) {
    const struct {
        int interval;
        long random;
        int expect;
    } cases[] = {
        {15, 0, 8},             // 15 - 7.5 truncated toward zero
        {15, 2147483647L, 22},  // just below +50%
        {15, 1073741824L, 15},  // the middle
        {1, 0, 1},
        {0, 123456, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.random);
        EXPECT_EQ(JitteredPingInterval(c.interval, c.random), c.expect);
    }
}

TEST(ReadSignalNumberTest, ReassemblesSplitNumberAndReportsEndAndErrors) {
    Pipe p;
    const int32_t number = SIGWINCH;
    const char* bytes = reinterpret_cast<const char*>(&number);
    ASSERT_EQ(write(p.w, bytes, 1), 1);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(write(p.w, bytes + 1, 3), 3);
    });
    int32_t got = 0;
    EXPECT_EQ(ReadSignalNumber(p.r, &got), SIGNAL_READ_OK);
    late.join();
    EXPECT_EQ(got, SIGWINCH);

    p.CloseWrite();
    EXPECT_EQ(ReadSignalNumber(p.r, &got), SIGNAL_READ_EOF);
    EXPECT_EQ(ReadSignalNumber(-1, &got), SIGNAL_READ_ERROR);
}

class RelaySignalTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSession(&backend); }
    void TearDown() override { gSession.backend = nullptr; }
    RecordingBackend backend;
};

TEST_F(RelaySignalTest, StopSignalsSetTheirFlags) {
    const struct {
        int signo;
        bool forced, broken;
    } cases[] = {{SIGTERM, true, false}, {SIGQUIT, true, false}, {SIGABRT, true, false}, {SIGPIPE, false, true},
                 {SIGUSR1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signo);
        ResetSession(&backend);
        HandleRelaySignal(c.signo);
        EXPECT_EQ(gSession.forcedStop, c.forced);
        EXPECT_EQ(gSession.brokenPipe, c.broken);
    }
}

TEST_F(RelaySignalTest, SigintWritesInterruptByteToChildInput) {
    Pipe child;
    gSession.parentFds[STDIN_INDEX] = child.w;
    HandleRelaySignal(SIGINT);
    SetNonBlocking(child.r);
    EXPECT_EQ(Drain(child.r), std::string(1, '\x03'));
}

TEST_F(RelaySignalTest, SigchldTakesExitCodeAndSignalDeathGivesZero) {
    const struct {
        const char* name;
        int exitCode;  // -1: killed by SIGKILL
        int expect;
    } cases[] = {{"exit 7", 7, 7}, {"exit 0", 0, 0}, {"killed", -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSession(&backend);
        const pid_t pid = fork();
        if (pid == 0) {
            if (c.exitCode < 0) pause();
            _exit(c.exitCode);
        }
        gSession.childPid = pid;
        if (c.exitCode < 0) kill(pid, SIGKILL);
        siginfo_t info;
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // ended, still collectable
        HandleRelaySignal(SIGCHLD);
        EXPECT_TRUE(gSession.childReaped);
        EXPECT_EQ(gSession.childStatus, c.expect);
        EXPECT_EQ(SettleExitStatus(1), c.expect);
    }
}

TEST_F(RelaySignalTest, SigchldForRunningChildReapsNothing) {
    const pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    gSession.childPid = pid;
    HandleRelaySignal(SIGCHLD);
    EXPECT_FALSE(gSession.childReaped);
    kill(pid, SIGKILL);
    WaitForChild();
    EXPECT_TRUE(gSession.childReaped);
    EXPECT_EQ(gSession.childStatus, 0);
}

TEST_F(RelaySignalTest, WindowChangeResizesChildTerminalAndSendsSize) {
    int userMaster, userSlave, childMaster, childSlave;
    ASSERT_EQ(openpty(&userMaster, &userSlave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&childMaster, &childSlave, nullptr, nullptr, nullptr), 0);
    const struct winsize size = {50, 132, 640, 480};
    ASSERT_EQ(ioctl(userSlave, TIOCSWINSZ, &size), 0);
    gSession.parentFds[STDIN_INDEX] = childMaster;
    {
        StdFdSwap in(0, userSlave);
        HandleRelaySignal(SIGWINCH);
    }
    struct winsize child = {};
    ASSERT_EQ(ioctl(childSlave, TIOCGWINSZ, &child), 0);
    EXPECT_EQ(child.ws_row, 50);
    EXPECT_EQ(child.ws_col, 132);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0].stream, BE_WINSIZE);
    EXPECT_EQ(backend.sent[0].data, std::string(reinterpret_cast<const char*>(&size), 8));
    for (int fd : {userMaster, userSlave, childMaster, childSlave}) close(fd);
}

TEST_F(RelaySignalTest, WindowChangeWithoutTerminalOnZeroSendsNothing) {
    Pipe notTty;
    StdFdSwap in(0, notTty.r);
    HandleRelaySignal(SIGWINCH);
    EXPECT_TRUE(backend.sent.empty());
}

TEST(BannerTest, GivenNameOrArgvZeroThenEachArgumentWithBlankThenFlushAndCrLf) {
    char a0[] = "-zcxsh", a1[] = "-c", a2[] = "echo hi", b0[] = "zcxsh";
    char* loginArgv[] = {a0, nullptr};
    char* commandArgv[] = {b0, a1, a2, nullptr};
    const struct {
        int argc;
        char** argv;
        std::string given;
        std::string banner;
        const char* source;
    } cases[] = {
        {1, loginArgv, BannerGivenName(a0, "/bin/bash"), "-/bin/bash ", "given"},
        {3, commandArgv, BannerGivenName(b0, "/bin/sh"), "/bin/sh -c echo hi ", "given"},
        {3, commandArgv, "", "zcxsh -c echo hi ", "argv[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.banner);
        RecordingBackend backend;
        ResetSession(&backend);
        SendBanner(c.argc, c.argv, c.given);
        ASSERT_EQ(backend.sent.size(), 3u);
        EXPECT_EQ(backend.sent[0].stream, BE_DATA);
        EXPECT_EQ(backend.sent[0].data, c.banner);
        EXPECT_EQ(backend.sent[1].stream, RecordingBackend::kFlushMark);
        EXPECT_EQ(backend.sent[2].stream, BE_DATA);
        EXPECT_EQ(backend.sent[2].data, "\r\n");
        gSession.backend = nullptr;
    }
}

// The loop over pipe channels with a real child process.
class ParentProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSession(&backend);
        for (int i = 0; i < 3; ++i) gSession.channels[i] = StreamChannel();  // all pipes
        gSession.forceAudit = true;
        ASSERT_TRUE(CreateSignalPipe());
        SetNonBlocking(childIn.w);
        SetNonBlocking(childOut.r);
        SetNonBlocking(childErr.r);
        gSession.parentFds[STDIN_INDEX] = childIn.w;
        gSession.parentFds[STDOUT_INDEX] = childOut.r;
        gSession.parentFds[STDERR_INDEX] = childErr.r;
    }
    void TearDown() override {
        ResetRelaySignals();
        signal(SIGCHLD, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        for (int s : {SIGWINCH, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGPIPE}) signal(s, SIG_DFL);
        close(gSession.signalPipe[0]);
        close(gSession.signalPipe[1]);
        gSession.backend = nullptr;
    }
    // Forks a child running body with the child ends of the three pipes, then closes those ends here.
    template <typename Body>
    void StartChild(Body body) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The parent's ends and the user's side must not be kept alive by the child.
            for (int fd : {childIn.w, childOut.r, childErr.r, userIn.w, userOut.r, userErr.r}) close(fd);
            _exit(body(childIn.r, childOut.w, childErr.w));
        }
        gSession.childPid = pid;
        childIn.CloseRead();
        childOut.CloseWrite();
        childErr.CloseWrite();
        InstallRelaySignals();
    }
    int RunLoop() {
        StdFdSwap in(0, userIn.r);
        StdFdSwap out(1, userOut.w);
        StdFdSwap err(2, userErr.w);
        return parent_process();
    }

    RecordingBackend backend;
    Pipe childIn, childOut, childErr;
    Pipe userIn, userOut, userErr;
};

TEST_F(ParentProcessTest, RelaysOutputAndErrorThenEndsWithFlushResultAfterChildExit) {
    backend.flushResult = 0;
    StartChild([](int, int out, int err) {
        WriteAll(out, "line one\nline two\n");
        WriteAll(err, "warning\n");
        return 3;
    });
    SetNonBlocking(userOut.r);
    SetNonBlocking(userErr.r);
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(Drain(userOut.r), "line one\nline two\n");
    EXPECT_EQ(Drain(userErr.r), "warning\n");
    EXPECT_EQ(backend.Stream(BE_DATA), "line one\r\nline two\r\n");
    EXPECT_EQ(backend.Stream(BE_DATA_ERR), "warning\r\n");
    WaitForChild();
    EXPECT_EQ(gSession.childStatus, 3);
    EXPECT_EQ(SettleExitStatus(0), 3);
}

// A shell that ends before the relay's handlers exist sends its SIGCHLD to nobody: the loop must
// still notice the end instead of waiting for a signal that never comes.
TEST_F(ParentProcessTest, ShellThatEndedBeforeTheHandlersIsStillReaped) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (int fd : {childIn.w, childOut.r, childErr.r, userIn.w, userOut.r, userErr.r}) close(fd);
        _exit(5);
    }
    gSession.childPid = pid;
    childIn.CloseRead();
    childOut.CloseWrite();
    childErr.CloseWrite();
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // ended, signal gone
    InstallRelaySignals();
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_TRUE(gSession.childReaped);
    EXPECT_EQ(gSession.childStatus, 5);
}

TEST_F(ParentProcessTest, UserInputReachesChildAndIsAudited) {
    SetNonBlocking(userOut.r);
    StartChild([](int in, int out, int) {
        char buf[64];
        const ssize_t n = read(in, buf, sizeof buf);  // one line, then echo it back
        if (n > 0) WriteAll(out, std::string("got:") + std::string(buf, static_cast<size_t>(n)));
        return 0;
    });
    WriteAll(userIn.w, "hello\n");
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(Drain(userOut.r), "got:hello\n");
    // Piped input without the sshd flag is recorded on the output stream, in order.
    EXPECT_EQ(backend.Stream(BE_DATA), "hello\r\ngot:hello\r\n");
    EXPECT_EQ(backend.Stream(BE_DATA_IN), "");
}

// The user's terminal takes nothing while the child prints its last lines and exits: the loop
// must not end before every byte is delivered (it was audited already), and each byte is audited
// once.
TEST_F(ParentProcessTest, ChildExitWithOutputStillHeldDeliversEverythingBeforeEnding) {
    SetNonBlocking(userOut.w);
    const size_t prefill = FillPipe(userOut.w);
    std::string expected;
    for (int i = 0; expected.size() < 100000; ++i) expected += "output line " + std::to_string(i) + "\n";
    // The relay reads whole 4095-byte chunks; a long last chunk cannot slip into the little room
    // the slow reader makes between two of its reads.
    expected.resize(4095 * 25 + 4000, 'z');
    expected.back() = '\n';
    StartChild([&expected](int, int out, int err) {
        WriteAll(out, expected);
        // A background process keeps the output open but silent, so the source is not ready
        // while the tail still waits for the user's terminal.
        if (fork() == 0) {
            for (int fd = 0; fd < 1024; ++fd)
                if (fd != out && fd != err) close(fd);
            sleep(3);
            _exit(0);
        }
        return 5;
    });
    std::string received;
    std::thread slowReader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buf[512];
        for (;;) {
            const ssize_t n = read(userOut.r, buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    RunLoop();
    userOut.CloseWrite();  // the loop's copy went with the swap; the reader now sees the end
    slowReader.join();
    ASSERT_EQ(received.size(), prefill + expected.size());
    EXPECT_EQ(received.substr(prefill), expected);
    std::string audited = backend.Stream(BE_DATA);
    std::string plain;
    for (size_t i = 0; i < audited.size(); ++i)
        if (!(audited[i] == '\r' && i + 1 < audited.size() && audited[i + 1] == '\n')) plain += audited[i];
    EXPECT_EQ(plain, expected);
    WaitForChild();
    EXPECT_EQ(SettleExitStatus(1), 5);
}

TEST_F(ParentProcessTest, SigtermEndsLoopAndStatusIsChildsOnceReaped) {
    StartChild([](int in, int, int) {
        char c;
        while (read(in, &c, 1) > 0) {
        }
        return 9;  // ends when its input closes
    });
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(RunLoop(), 0);
    sender.join();
    EXPECT_TRUE(gSession.forcedStop);
    EXPECT_FALSE(gSession.childReaped);
    EXPECT_EQ(SettleExitStatus(0), 1);  // not reaped yet: a forced stop gives 1
    close(gSession.parentFds[STDIN_INDEX]);
    gSession.parentFds[STDIN_INDEX] = -1;
    childIn.w = -1;
    WaitForChild();
    EXPECT_EQ(SettleExitStatus(0), 9);
}

// A write to the user that fails for good, with nothing else moving in that cycle, ends the loop
// with 1; the child's status still decides the session's once it is reaped.
TEST_F(ParentProcessTest, FailedWriteToUserEndsLoopWithOne) {
    struct sigaction ignore {}, previous {};
    StartChild([](int in, int out, int) {
        WriteAll(out, "doomed\n");
        char c;
        while (read(in, &c, 1) > 0) {
        }
        return 2;
    });
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);  // the write must fail with EPIPE, not signal
    userOut.CloseRead();
    EXPECT_EQ(RunLoop(), 1);
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(backend.Stream(BE_DATA), "");  // nothing reached the user, nothing was audited
    close(gSession.parentFds[STDIN_INDEX]);
    childIn.w = -1;
    WaitForChild();
    EXPECT_EQ(SettleExitStatus(1), 2);
}

TEST_F(ParentProcessTest, IdleLoopPingsOrFlushesBufferedData) {
    backend.buffered = true;
    StartChild([](int, int, int) {
        usleep(1500000);  // outlasts the first 1-second wait, so an idle step comes
        return 0;
    });
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_GE(backend.flushes, 2);  // the idle flush, then the final one
    EXPECT_EQ(backend.pings, 0);
}

}  // namespace
