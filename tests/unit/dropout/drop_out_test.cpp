/*
 * Checks two entry points that read the global gSession: whether a user may go on without an
 * audit, and how DropOut hands the session to the real shell. The MayContinueUnaudited cases fill
 * gSession with one row each and compare the answer. DropOut runs in a forked child, so exec or
 * exit ends only that child, and the parent judges the outcome by the child's exit status. A
 * scratch shell script writes its arguments and its SHELL value to a file, which shows what the
 * shell it runs received.
 */
#include "drop_out.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "session_state.h"
#include "test_files.h"

namespace {

using dropout_test::ReadFile;
using dropout_test::ScratchDir;

// One row of the table: the user name, the two audit levels, whether the user is always permitted,
// and the answer MayContinueUnaudited must give.
struct ContinueCase {
    const char* name;
    std::string user;
    int auditLevel;
    int sudoAuditLevel;
    bool alwaysPermitted;
    bool mayContinue;
};

class MayContinueTest : public ::testing::TestWithParam<ContinueCase> {};

// Without a configuration file only root is always allowed.
TEST_P(MayContinueTest, OnlyRequiredAuditStopsTheUser) {
    const ContinueCase& c = GetParam();
    gSession.userName = c.user;
    gSession.auditLevel = c.auditLevel;
    gSession.sudoAuditLevel = c.sudoAuditLevel;
    gSession.alwaysPermitted = c.alwaysPermitted;
    EXPECT_EQ(MayContinueUnaudited(), c.mayContinue);
    // gSession is global and outlives this test, so the one flag that can be true is cleared; each
    // row sets the other fields itself.
    gSession.alwaysPermitted = false;
}

// Short aliases keep each row on one line; N in the sudo column means no audit is asked for on
// that side.
constexpr int A = AUDIT_REQUIRED, N = NO_AUDIT, P = AUDIT_IF_POSSIBLE, S = USE_SYSRIGHTS;

// The table expects a refusal only when either level is AUDIT_REQUIRED and the user is neither
// always permitted nor root; an empty user name is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Users, MayContinueTest,
    ::testing::Values(ContinueCase{"required", "zcxtest", A, N, false, false},
                      ContinueCase{"if_possible", "zcxtest", P, N, false, true},
                      ContinueCase{"not_audited", "zcxtest", N, N, false, true},
                      ContinueCase{"system_rights", "zcxtest", S, N, false, true},
                      ContinueCase{"sudo_user_required", "zcxtest", N, A, false, false},
                      ContinueCase{"always_permitted", "zcxtest", A, A, true, true},
                      ContinueCase{"always_allowed_root", "root", A, A, false, true},
                      ContinueCase{"no_user_name", "", A, N, false, false}),
    [](const ::testing::TestParamInfo<ContinueCase>& info) {
        // The row name becomes the test name suffix, so each name must be unique and made of
        // identifier characters.
        return std::string(info.param.name);
    });

// Runs DropOut in a child process; returns the child's exit status.
struct DropOutRun {
    int status = -1;
};

// env is taken by value because the child needs writable texts to hand on as envp.
DropOutRun RunDropOut(const std::string& realShell, bool rewriteShell,
                      std::vector<std::string> env) {
    DropOutRun run;
    // The child gets copies of gSession and the vectors, so what it sets never reaches the parent.
    const pid_t child = fork();
    if (child == 0) {
        gSession.realShell = realShell;
        gSession.programName = "-zcxsh";
        std::vector<std::string> args = {"-zcxsh", "-c", "echo hi"};
        std::vector<char*> argv, envp;
        // &a[0] gives a writable char* into each string; args and env stay alive until _exit.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        // _exit skips the atexit handlers and stdio flushing copied from the parent; if DropOut
        // returns, its value becomes the exit status.
        _exit(DropOut(3, argv.data(), envp.data(), rewriteShell));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do, so SIGKILL (9)
    // gives 137 and cannot be mistaken for the codes the tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Exit status 42 can only come from the script, which shows it ran in the child. With rewriting
// asked for, the file reads "-c|echo hi|SHELL=<script path>|"; without it, SHELL keeps the value
// given in env.
TEST(DropOut, RealShellRunsInPlaceWithShellRewrittenWhenAsked) {
    ScratchDir dir;
    const std::string out = dir.path() + "/seen";
    const std::string shell = dir.Write(
        "realsh", "#!/bin/sh\nprintf '%s|' \"$@\" \"SHELL=$SHELL\" > " + out + "\nexit 42\n", 0755);
    struct {
        bool rewrite;
        std::string shellSeen;
    } const cases[] = {{true, "SHELL=" + shell}, {false, "SHELL=/usr/share/zandrelpq/bin/zcxsh"}};
    for (const auto& c : cases) {
        const DropOutRun run =
            RunDropOut(shell, c.rewrite, {"SHELL=/usr/share/zandrelpq/bin/zcxsh", "CX_AUDIT=0"});
        EXPECT_EQ(run.status, 42);
        EXPECT_EQ(ReadFile(out), "-c|echo hi|" + c.shellSeen + "|") << c.rewrite;
    }
}

// The path names no file, so the shell cannot run, and DropOut's return of 1 becomes the child's
// status.
TEST(DropOut, UnrunnableRealShellReturnsOne) {
    ScratchDir dir;
    EXPECT_EQ(RunDropOut(dir.path() + "/absent", true, {"SHELL=/bin/sh"}).status, 1);
}

}  // namespace
