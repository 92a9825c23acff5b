#include "started_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t StartChild(bool exitAtOnce) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!exitAtOnce) pause();
        _exit(0);
    }
    return pid;
}

void WaitUntilEnded(pid_t pid) {
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // still collectable afterwards
}

// Only ended processes are collected and forgotten; running ones stay registered, and nothing
// waits for them.
TEST(StartedProcessesTest, CollectsEndedProcessesOnlyAndNeverBlocks) {
    const size_t before = StartedProcessCount();
    const pid_t ended = StartChild(true);
    const pid_t running = StartChild(false);
    RegisterStartedProcess(ended);
    RegisterStartedProcess(running);
    WaitUntilEnded(ended);
    EXPECT_EQ(ReapStartedProcesses(), 1u);
    EXPECT_EQ(StartedProcessCount(), before + 1);
    EXPECT_EQ(waitpid(ended, nullptr, WNOHANG), -1);  // already collected

    kill(running, SIGKILL);
    WaitUntilEnded(running);
    EXPECT_EQ(ReapStartedProcesses(), 1u);
    EXPECT_EQ(StartedProcessCount(), before);
    EXPECT_EQ(ReapStartedProcesses(), 0u);
}

}  // namespace
