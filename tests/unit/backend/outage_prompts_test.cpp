// The outage prompts on a real pseudo-terminal (a forked child runs the prompt with the terminal
// as descriptors 0 to 2 and exits with its answer) and without one.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "backend_test_support.h"
#include "outage_prompts.h"
#include "session_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// SpoolFullPromptTest checks that the output starts with kHead, then the reason for the status,
// then kTail, byte for byte.
const char kHead[] = "\r\nThe terminal session requires auditing and cannot continue because ";
const char kTail[] =
    "You can type 'q' to log out or 'r' to try to resume this session after freeing some disk space. If "
    "resuming the session fails, contact the administrator to free some disk space, then try again.\r\n";
// Texts ResumeOrQuitPrompt prints after a key; the key cases check which of them appear and which
// must not.
const char kResume[] = "This session is trying to resume.\r\n";
const char kConfirm[] = "Confirm to terminate this session? [y/n]\r\n";
const char kTerminating[] = "This session is terminating.\r\n";

// One key sequence typed on the master side; an empty waitFor matches at once, because find of an
// empty string returns 0.
struct Step {
    std::string waitFor;  // typed once this text has appeared (empty: at once)
    std::string keys;
};

// status is the exit code, or 128 plus the signal number when the child was killed (SIGKILL, 9,
// gives 137); output is everything read from the master.
struct PtyRun {
    int status = -1;  // exit code of the child
    std::string output;
    double seconds = 0;
};

// Runs body in a child on a new terminal (raw unless canonical), typing the steps.
PtyRun RunOnTerminal(const std::function<int()>& body, const std::vector<Step>& steps, bool canonical = false) {
    PtyRun run;
    int master = -1;
    const Clock::time_point start = Clock::now();
    // forkpty gives the child the new terminal as descriptors 0 to 2, and gives the parent the
    // master end.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // The child sets raw mode on its own terminal before the prompt runs, so keys arrive one
        // at a time; canonical runs keep line input, which arrives only at the end of a line.
        if (!canonical) {
            struct termios raw;
            tcgetattr(0, &raw);
            cfmakeraw(&raw);
            tcsetattr(0, TCSANOW, &raw);
        }
        // _exit keeps the child from running the test process's exit handlers; the body's return
        // value becomes the exit status, of which only the low 8 bits reach the parent.
        _exit(body());
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return run;
    // Waits at most ms milliseconds for one chunk; returns true only if bytes arrived, and false
    // on timeout, end of data or a read error.
    auto readFor = [&](int ms) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, ms) == 1) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
            return n > 0;
        }
        return false;
    };
    for (const Step& step : steps) {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(5);
        while (run.output.find(step.waitFor) == std::string::npos && Clock::now() < limit) readFor(50);
        EXPECT_NE(run.output.find(step.waitFor), std::string::npos) << "waiting for " << step.waitFor;
        EXPECT_EQ(write(master, step.keys.data(), step.keys.size()), static_cast<ssize_t>(step.keys.size()));
    }
    int wstatus = 0;
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    // Keeps reading while waiting for the child, so a child that writes more than the terminal
    // buffers cannot block; after ten seconds the child is killed and reaped, and the run fails.
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        readFor(20);
        if (Clock::now() > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "the prompt did not return; output: " << run.output;
            break;
        }
    }
    // Drains what the child wrote just before exiting, until a 20 ms poll brings nothing.
    while (readFor(20)) {
    }
    run.seconds = betest::SecondsSince(start);
    close(master);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

// answer is the exit status expected from the child, one of the PROMPT_ values.
struct KeyCase {
    const char* name;
    std::vector<Step> steps;
    int answer;
    std::vector<std::string> shown;     // texts that must appear, in this order
    std::vector<std::string> notShown;  // texts that must not appear
};

class ResumeOrQuitTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ResumeOrQuitTest, AnswersFromOneKey) {
    const KeyCase& c = GetParam();
    const PtyRun run = RunOnTerminal([] { return ResumeOrQuitPrompt(); }, c.steps);
    EXPECT_EQ(run.status, c.answer) << run.output;
    // Each shown text is searched from where the previous one was found, which enforces their
    // order; once one is missing, at is npos and every later search fails too.
    size_t at = 0;
    for (const std::string& text : c.shown) {
        at = run.output.find(text, at);
        EXPECT_NE(at, std::string::npos) << text << " in " << run.output;
    }
    for (const std::string& text : c.notShown) EXPECT_EQ(run.output.find(text), std::string::npos) << text;
    EXPECT_GE(run.seconds, 0.9);  // the one-second pause before the answer is given
}

// Each case types its first keys at once; a second step waits for the confirmation question before
// typing y, n or Y.
INSTANTIATE_TEST_SUITE_P(
    Keys, ResumeOrQuitTest,
    ::testing::Values(
        KeyCase{"RResumes", {{"", "r"}}, PROMPT_RESUME, {kResume}, {kConfirm}},
        KeyCase{"QThenYQuits", {{"", "q"}, {kConfirm, "y"}}, PROMPT_QUIT, {kConfirm, kTerminating}, {kResume}},
        KeyCase{"QThenNDecidesNothing", {{"", "q"}, {kConfirm, "n"}}, PROMPT_NO_DECISION, {kConfirm},
                {kTerminating}},
        KeyCase{"KeysTypedAheadOfTheQuestionAreDiscarded", {{"", "qy"}, {kConfirm, "n"}}, PROMPT_NO_DECISION,
                {kConfirm}, {kTerminating}},
        KeyCase{"UpperCaseDoesNotCount", {{"", "R"}}, PROMPT_NO_DECISION, {}, {kResume, kConfirm}},
        KeyCase{"UpperCaseConfirmationDoesNotCount", {{"", "q"}, {kConfirm, "Y"}}, PROMPT_NO_DECISION, {kConfirm},
                {kTerminating}},
        KeyCase{"AnyOtherKeyDecidesNothing", {{"", "x"}}, PROMPT_NO_DECISION, {}, {kResume, kConfirm}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(ResumeOrQuitCanonicalTest, LineIsReadWholeAndItsRestDropped) {
    // Before raw mode the read completes at the end of the line; "rq" must not leave a 'q' behind.
    const PtyRun run = RunOnTerminal(
        [] {
            // Runs the prompt in canonical mode, then checks, without blocking, whether any input
            // byte is left on descriptor 0.
            const int first = ResumeOrQuitPrompt();
            const int flags = fcntl(0, F_GETFL);
            // With O_NONBLOCK, read returns -1 at once when nothing is queued, so an empty queue
            // counts as no leftover instead of hanging the child.
            fcntl(0, F_SETFL, flags | O_NONBLOCK);
            char rest;
            const bool leftOver = read(0, &rest, 1) == 1;
            // Exit 0 only if the prompt answered resume and the 'q' and newline after the 'r' are
            // gone.
            return first == PROMPT_RESUME && !leftOver ? 0 : 1;
        },
        {{"", "rq\n"}}, true);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(ResumeOrQuitCanonicalTest, EndOfFileKeyDecidesNothing) {
    // Control-D is the default end-of-file character of a canonical terminal, so the prompt's read
    // gets no data.
    const PtyRun run = RunOnTerminal([] { return ResumeOrQuitPrompt(); }, {{"", "\x04"}}, true);
    EXPECT_EQ(run.status, PROMPT_NO_DECISION) << run.output;
}

class ResumeOrQuitHangupTest : public ::testing::TestWithParam<bool> {};

// The line goes away while the prompt waits for a key, or already before the prompt starts (then
// the descriptors no longer count as a terminal, yet the session must not wait on them for ever).
TEST_P(ResumeOrQuitHangupTest, HungUpTerminalEndsTheSession) {
    // false: the master closes while the prompt waits; true: it closes before the prompt starts.
    const bool beforeThePrompt = GetParam();
    // The log is opened before the fork, so the line the child logs lands in the file the parent
    // counts after the child exits.
    betest::SessionSetup session("");
    int master = -1;
    // started tells the parent that the child is running on its terminal; in the before-the-prompt
    // case, go holds the child back until the master is closed.
    int started[2], go[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);  // the session's relay handles the hangup signal itself
        char byte = 's';
        if (write(started[1], &byte, 1) != 1) _exit(98);  // the terminal is set up
        if (beforeThePrompt && read(go[0], &byte, 1) != 1) _exit(99);
        _exit(ResumeOrQuitPrompt());
    }
    ASSERT_GT(pid, 0);
    char byte;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    // Gives the prompt time to reach its wait for a key before the line goes away.
    if (!beforeThePrompt) usleep(200 * 1000);
    close(master);  // the user's line goes away
    if (beforeThePrompt) {
        // Sent only after close(master), so the prompt starts on a terminal that is already hung
        // up.
        ASSERT_EQ(write(go[1], "g", 1), 1);
    }
    for (int fd : {started[0], started[1], go[0], go[1]}) close(fd);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), PROMPT_QUIT);
    // The test requires exactly one such line in both moments.
    EXPECT_EQ(session.Count("The terminal is gone while waiting for an answer; the session ends."), 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, ResumeOrQuitHangupTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BeforeThePrompt" : "WhileWaiting");
                         });

struct ReasonCase {
    int status;
    const char* reason;
};

class SpoolFullPromptTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(SpoolFullPromptTest, ShowsHeadReasonAndTailThenAsks) {
    const int status = GetParam().status;
    // Types r only once the whole message has been shown, since kTail ends with this text.
    const PtyRun run = RunOnTerminal([status] { return SpoolFullPrompt(status); }, {{"try again.\r\n", "r"}});
    EXPECT_EQ(run.status, PROMPT_RESUME);
    const std::string text = std::string(kHead) + GetParam().reason + kTail;
    // The message must be the very first output, with nothing before kHead.
    EXPECT_EQ(run.output.substr(0, text.size()), text);
    // The resume confirmation must come after the message, not inside it.
    EXPECT_NE(run.output.find(kResume, text.size()), std::string::npos);
}

// Status 7 expects no reason sentence at all between kHead and kTail.
INSTANTIATE_TEST_SUITE_P(
    Statuses, SpoolFullPromptTest,
    ::testing::Values(ReasonCase{1, "Corvix run out of the disk space for spooling audit data. "},
                      ReasonCase{2, "Corvix's spooling is growing too big. The size reached upper limit. "},
                      ReasonCase{3, "Corvix ran out of internal memory. "}, ReasonCase{7, ""}));

// The prompts with descriptors 0 and 1 on pipes: no text, no read, a resume after a second.
PtyRun RunOnPipes(const std::function<int()>& body, const std::string& input) {
    PtyRun run;
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Descriptors 0 and 1 become the pipe ends, so the prompts see no terminal; descriptor 2
        // stays the test's own.
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        _exit(body());
    }
    close(in[0]);
    close(out[1]);
    // All input is written and the write end closed before reading, so the child reaches end of
    // input right after it.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    char buffer[4096];
    // Reads until end of file, which comes once the child exits and its copies of the write end
    // are closed.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.seconds = betest::SecondsSince(start);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

TEST(OutagePromptsWithoutTerminalTest, SpoolPromptResumesAfterASecondSilently) {
    // The 'q' waiting on the pipe must not turn the answer into a quit.
    const PtyRun run = RunOnPipes([] { return SpoolFullPrompt(1); }, "q");
    EXPECT_EQ(run.status, PROMPT_RESUME);
    EXPECT_EQ(run.output, "");
    EXPECT_GE(run.seconds, 0.9);
    // The upper bound catches a prompt that waits far longer than its one-second pause.
    EXPECT_LT(run.seconds, 2.5);
}

TEST(OutagePromptsWithoutTerminalTest, PressEnterWritesItsLineAndTakesOneCharacter) {
    const PtyRun run = RunOnPipes(
        [] {
            PressEnterToContinue();
            return getchar();  // the next character is still there
        },
        "\nz");
    EXPECT_EQ(run.output, "Press Enter to continue...\n");
    // 'z' (122) comes back as the exit status, showing that PressEnterToContinue consumed only the
    // newline.
    EXPECT_EQ(run.status, 'z');
}

TEST(OutagePromptsWithoutTerminalTest, PressEnterReturnsAtEndOfInput) {
    const PtyRun run = RunOnPipes(
        [] {
            PressEnterToContinue();
            return 7;
        },
        "");
    // With no input at all the call returns instead of blocking, and 7 shows that the body ran to
    // its end.
    EXPECT_EQ(run.status, 7);
}

// NoNeedToHang answers without asking in a fixed order of tests.
struct HangCase {
    const char* name;
    // status is passed to NoNeedToHang; user and level become gSession's user and audit level,
    // sudoUser and sudoLevel its sudo fields, and permitted and quit its flags.
    int status;
    const char* user;
    int level;
    const char* sudoUser;
    int sudoLevel;
    bool permitted;
    bool quit;
    const char* logged;  // null: nothing logged
};

class NoNeedToHangTest : public ::testing::TestWithParam<HangCase> {};

TEST_P(NoNeedToHangTest, GoesOnWithItsReason) {
    const HangCase& c = GetParam();
    betest::SessionSetup session("", c.user, c.level);
    gSession.sudoUser = c.sudoUser;
    gSession.sudoAuditLevel = c.sudoLevel;
    gSession.alwaysPermitted = c.permitted;
    gSession.quit = c.quit;
    // A fixed id that the expected log text of the quit case names.
    gSession.childPid = 77;
    // Every case expects 0: the session goes on without a prompt.
    EXPECT_EQ(NoNeedToHang(c.status), 0);
    if (c.logged != nullptr) {
        EXPECT_EQ(session.Count(c.logged), 1) << session.Log();
    } else {
        EXPECT_EQ(session.Log(), "");
    }
    // SessionSetup's destructor does not reset these two fields, so the test does.
    gSession.childPid = -1;
    gSession.alwaysPermitted = false;
}

// Each case sets things up so that one check decides it; for example, PermittedBeforeQuit sets
// both flags and expects the permitted message, and QuitBeforeAlwaysAllowed expects the kill
// message for root, who with the empty configuration otherwise counts as always allowed (see
// AlwaysAllowed).
INSTANTIATE_TEST_SUITE_P(
    Order, NoNeedToHangTest,
    ::testing::Values(
        HangCase{"StatusZero", 0, "alice", 2, "", 1, false, false, nullptr},
        HangCase{"NotRequired", 1, "alice", 0, "", 1, false, false,
                 "Because the audit level of user alice is not \"audit required\"."},
        HangCase{"NotRequiredSameSudoUser", 1, "alice", 0, "alice", 0, false, false,
                 "Because the audit level of user alice is not \"audit required\"."},
        HangCase{"NotRequiredNamesBothUsers", 3, "alice", 1, "bob", 0, false, false,
                 "Because the audit level of user alice and bob are not \"audit required\"."},
        HangCase{"PermittedBeforeQuit", 1, "alice", 2, "", 1, true, true,
                 "No Need To Hang. Because user (alice) has \"always permitted login\" right."},
        HangCase{"SudoUserRequiredButPermitted", 2, "alice", 0, "bob", 2, true, false,
                 "No Need To Hang. Because user (alice) has \"always permitted login\" right."},
        HangCase{"QuitBeforeAlwaysAllowed", 1, "root", 2, "", 1, false, true, "Child Process (PID = 77) is killed."},
        HangCase{"AlwaysAllowed", 2, "root", 2, "", 1, false, false,
                 "No Need To Hang. Because user (root) is in the cxsh.user.alwaysallowed.list list."}),
    [](const ::testing::TestParamInfo<HangCase>& info) { return std::string(info.param.name); });

TEST(NoNeedToHangHoldTest, AuditRequiredUserIsHeldWithoutTerminal) {
    // Runs only when the test process has no terminal; there NoNeedToHang must return 1 for an
    // audit-required user.
    if (OnTerminal()) GTEST_SKIP() << "the prompt would wait for a key on this terminal";
    betest::SessionSetup session("", "alice", AUDIT_REQUIRED);
    EXPECT_EQ(NoNeedToHang(1), 1);
}

TEST(NoNeedToHangHoldTest, QuitOnTheTerminalKillsTheShellAndStopsHolding) {
    betest::SessionSetup session("", "alice", AUDIT_REQUIRED);
    const PtyRun run = RunOnTerminal(
        [] {
            // A child that blocks in pause() until a signal ends it; its id becomes
            // gSession.childPid.
            const pid_t shell = fork();
            if (shell == 0) {
                pause();
                _exit(0);
            }
            gSession.childPid = shell;
            const int hang = NoNeedToHang(1);
            int wstatus = 0;
            waitpid(shell, &wstatus, 0);
            const bool killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
            // 0 only if NoNeedToHang stopped holding, set the quit flag, and the child died of
            // SIGKILL.
            return hang == 0 && gSession.quit && killed ? 0 : 1;
        },
        {{"try again.\r\n", "q"}, {kConfirm, "y"}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(kTerminating), std::string::npos);
    // The parent counts lines the forked body logged, since the log file was opened before the
    // fork.
    EXPECT_EQ(session.Count("User chose to quit the session when waiting to handle cxd reply."), 1);
    EXPECT_EQ(session.Count("subshell is killed successfully"), 1);
}

TEST(KillSubshellTest, WithoutAShellOnlySetsTheQuitFlag) {
    betest::SessionSetup session("");
    gSession.childPid = -1;
    // With childPid -1 there is no process to signal; the quit flag is still set and nothing is
    // logged.
    KillSubshell();
    EXPECT_TRUE(gSession.quit);
    EXPECT_EQ(session.Log(), "");
}

// Once the shell has been reaped its process id is free: another process holding it now must
// survive the quit.
TEST(KillSubshellTest, AReapedShellsIdIsNeverSignalled) {
    betest::SessionSetup session("");
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        pause();
        _exit(0);
    }
    // A live process under the recorded id, marked as reaped.
    gSession.childPid = other;  // as if the id had been handed out again
    gSession.childReaped = true;
    KillSubshell();
    EXPECT_TRUE(gSession.quit);
    // A signal sent would end it within this bound.
    int status = 0;
    pid_t ended = 0;
    // Polls for up to 500 ms in 10 ms steps; waitpid returns 0 while the process is still alive.
    for (int waited = 0; waited < 500 && ended == 0; waited += 10) {
        ended = waitpid(other, &status, WNOHANG);
        if (ended == 0) usleep(10 * 1000);
    }
    EXPECT_EQ(ended, 0) << "the process holding the old id was killed";
    // Ended and reaped here so the process does not outlive the test.
    kill(other, SIGKILL);
    waitpid(other, &status, 0);
    EXPECT_EQ(session.Log(), "");
    gSession.childPid = -1;
    gSession.childReaped = false;
}

TEST(KillSubshellTest, AFailedKillIsLoggedAndStillQuits) {
    betest::SessionSetup session("");
    // The expected log text gives this id in decimal, 1073741808, along with the kill error, ESRCH
    // (3).
    gSession.childPid = 0x3ffffff0;  // above any process id the kernel hands out
    KillSubshell();
    EXPECT_TRUE(gSession.quit);
    EXPECT_EQ(session.Count("Cannot kill audited session after user chose to kill session. User might need to kill "
                            "process id (1073741808) manually. Error: No such process (3)"),
              1);
    gSession.childPid = -1;
}

}  // namespace
