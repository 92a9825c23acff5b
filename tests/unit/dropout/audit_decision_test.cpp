/*
 * Tests EvaluateAuditRules, which decides whether a shell start is audited or drops out, and its
 * helpers for the user skip list, process names and command words. SessionFixture gives the global
 * gSession a configuration parsed from text, a TRACE-level log file and cleared flags, and on
 * destruction restores the saved props and log. Each rule test then sets terminals, audit levels,
 * user and shell on gSession and calls EvaluateAuditRules with argv, the parent name and
 * FakeRunlevel. The verdict, the SHELL rewrite flag, the forceAudit and sshdNoTerminal flags and
 * the deciding DEBUG line are checked together.
 */
#include "audit_decision.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log/log_sink.h"
#include "props/properties2.h"
#include "session_state.h"
#include "test_files.h"

namespace {

using dropout_test::ReadFile;
using dropout_test::ScratchDir;

// gRunlevel is what FakeRunlevel answers; gRunlevelCalls counts its calls so a test can see how
// often the runlevel was read.
int gRunlevel = 3;
int gRunlevelCalls = 0;
int FakeRunlevel(bool) {
    // The comma operator increments the counter first and then yields gRunlevel; the bool argument
    // is ignored.
    return ++gRunlevelCalls, gRunlevel;
}

// Gives the session a configuration, a log file at TRACE, identity and terminals; restores the
// session record afterwards.
class SessionFixture {
  public:
    // An empty config leaves props null, the state with no configuration at all. Otherwise the
    // text is written to a scratch file and parsed, and a failed parse prints the config. The log
    // file starts empty, so Log returns only lines from this fixture's run.
    explicit SessionFixture(const std::string& config) {
        saved_ = gSession.props;
        savedLog_ = gSession.log;
        if (!config.empty()) {
            const std::string path = dir_.Write("zandrelcx.conf", config);
            EXPECT_EQ(newPropsFromFile(&gSession.props, path.c_str(), PROPS_MODE_KEEP_REFS), 0)
                << config;
        } else {
            gSession.props = nullptr;
        }
        logPath_ = dir_.Write("client.log", "");
        int code = 0;
        gSession.log = logSinkOpenFile("zcx.cxsh", logPath_.c_str(), &code);
        logSinkSetThreshold(gSession.log, LOG_LEVEL_TRACE);
        gSession.forceAudit = false;
        gSession.sshdNoTerminal = false;
    }
    ~SessionFixture() {
        // Props are deleted only when they differ from the saved pointer, so properties that were
        // there before the fixture are not freed. All three channels' tty names are cleared
        // because tests set them on the global session.
        if (gSession.props != saved_) deleteProps(gSession.props);
        gSession.props = saved_;
        logSinkClose(gSession.log);
        gSession.log = savedLog_;
        for (int i = 0; i < 3; ++i) gSession.channels[i].parentTtyName.clear();
    }
    std::string Log() const { return ReadFile(logPath_); }
    const ScratchDir& dir() const { return dir_; }

  private:
    ScratchDir dir_;
    std::string logPath_;
    Properties2Handle* saved_;
    LogSink* savedLog_;
};

// The pointers point into the strings of args, so args must outlive the result and must not be
// resized. The final null ends argv as usual, and callers pass args.size() as argc, which leaves
// it out.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

struct RuleCase {
    const char* name;
    std::string config;
    std::string parent;
    std::vector<std::string> args;
    bool terminal;  // standard output and error on a terminal
    int auditLevel;
    int sudoAuditLevel;
    std::string user;
    std::string realShell;
    int runlevel;
    AuditVerdict verdict;
    bool rewriteShell;
    bool forceAudit;
    bool sshdNoTerminal;
    const char* logged;  // the DEBUG line of the deciding rule
};

class AuditRulesTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AuditRulesTest, FirstMatchingRuleDecides) {
    const RuleCase& c = GetParam();
    SessionFixture session(c.config);
    // Only stdout and stderr get a tty name; an empty name counts as no terminal.
    gSession.channels[STDOUT_INDEX].parentTtyName = c.terminal ? "/dev/pts/3" : "";
    gSession.channels[STDERR_INDEX].parentTtyName = c.terminal ? "/dev/pts/3" : "";
    gSession.auditLevel = c.auditLevel;
    gSession.sudoAuditLevel = c.sudoAuditLevel;
    gSession.userName = c.user;
    gSession.realShell = c.realShell;
    gRunlevel = c.runlevel;
    gRunlevelCalls = 0;
    std::vector<std::string> args = c.args;
    std::vector<char*> argv = Argv(args);

    const AuditDecision decision =
        EvaluateAuditRules(static_cast<int>(args.size()), argv.data(), c.parent, FakeRunlevel);
    EXPECT_EQ(static_cast<int>(decision.verdict), static_cast<int>(c.verdict));
    EXPECT_EQ(decision.rewriteShell, c.rewriteShell);
    EXPECT_EQ(gSession.forceAudit, c.forceAudit);
    EXPECT_EQ(gSession.sshdNoTerminal, c.sshdNoTerminal);
    const std::string log = session.Log();
    // The parent name is logged whichever rule decides, and the SHELL message appears exactly when
    // rewriteShell is set.
    EXPECT_NE(log.find("The parent process name is " + c.parent + "."), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("In case of dropping out, environment variable $SHELL will be set.") !=
                  std::string::npos,
              c.rewriteShell);
}

// kLogin is the login form, argv[0] with a leading dash and no other argument; kRemoteLs and
// kRemoteScp carry a command after -c, the form sshd uses for a remote command.
const std::vector<std::string> kLogin = {"-zcxsh"};
const std::vector<std::string> kRemoteLs = {"zcxsh", "-c", "ls"};
const std::vector<std::string> kRemoteScp = {"zcxsh", "-c", "scp -t /tmp"};
constexpr int A = AUDIT_REQUIRED, N = NO_AUDIT, P = AUDIT_IF_POSSIBLE;
constexpr const char* kNoTty = "No TTY, we don't want to interfere, dropping out";
constexpr const char* kNotAudited =
    "Dropping out: This is a login shell and the user is not audited";
using V = AuditVerdict;

INSTANTIATE_TEST_SUITE_P(
    Rules, AuditRulesTest,
    ::testing::Values(
        RuleCase{"sshd_login_without_terminal_is_audited", "", "sshd", kLogin, false, A, N, "alice",
                 "/bin/bash", 3, V::Audit, true, true, true,
                 "parent is sshd and we should force audit."},
        RuleCase{"sshd_login_force_audit_switched_off", "cxsh.ssh.notty.login.force.audit=false\n",
                 "sshd", kLogin, false, A, N, "alice", "/bin/bash", 3, V::NoTerminal, true, false,
                 false, kNoTty},
        RuleCase{"sshd_with_arguments_is_no_login",
                 "",
                 "sshd",
                 {"-zcxsh", "-l"},
                 false,
                 A,
                 N,
                 "alice",
                 "/bin/bash",
                 3,
                 V::NoTerminal,
                 true,
                 false,
                 false,
                 kNoTty},
        RuleCase{"remote_ls_without_terminal", "", "sshd", kRemoteLs, false, A, N, "alice",
                 "/bin/bash", 3, V::NoTerminal, true, false, false, kNoTty},
        RuleCase{"remote_ls_all_invoked", "cxsh.allinvoked=true\n", "sshd", kRemoteLs, false, A, N,
                 "alice", "/bin/bash", 3, V::Audit, true, true, false, "Runlevel is: 3"},
        RuleCase{"remote_ls_shell_forced", "cxsh.force.audit=/bin/ksh, /bin/bash\n", "sshd",
                 kRemoteLs, false, A, N, "alice", "/bin/bash", 3, V::Audit, true, true, false,
                 "Runlevel is: 3"},
        RuleCase{"remote_ls_other_shell_forced", "cxsh.force.audit=/bin/ksh\n", "sshd", kRemoteLs,
                 false, A, N, "alice", "/bin/bash", 3, V::NoTerminal, true, false, false, kNoTty},
        RuleCase{"scp_drops_out_even_when_all_invoked", "cxsh.allinvoked=true\n", "sshd",
                 kRemoteScp, false, A, N, "alice", "/bin/bash", 3, V::CommandInSkipList, true, true,
                 false, "Ssh command is scp, found in skip list, dropping out."},
        RuleCase{"scp_by_path_with_trailing_slash",
                 "cxsh.allinvoked=true\n",
                 "sshd",
                 {"zcxsh", "-c", "  /usr/bin/scp/ -f x"},
                 false,
                 A,
                 N,
                 "alice",
                 "/bin/bash",
                 3,
                 V::CommandInSkipList,
                 true,
                 true,
                 false,
                 "Ssh command is scp, found in skip list, dropping out."},
        RuleCase{"scp_on_a_terminal_is_audited", "", "sshd", kRemoteScp, true, A, N, "alice",
                 "/bin/bash", 3, V::Audit, true, false, false, "Runlevel is: 3"},
        RuleCase{"command_list_replaced",
                 "cxsh.allinvoked=true\ncxsh.ssh.command.skiplist=git-upload-pack\n", "sshd",
                 kRemoteScp, false, A, N, "alice", "/bin/bash", 3, V::Audit, true, true, false,
                 "Runlevel is: 3"},
        RuleCase{"command_in_replaced_list",
                 "cxsh.allinvoked=true\ncxsh.ssh.command.skiplist=git-upload-pack\n",
                 "sshd",
                 {"zcxsh", "-c", "git-upload-pack 'repo'"},
                 false,
                 A,
                 N,
                 "alice",
                 "/bin/bash",
                 3,
                 V::CommandInSkipList,
                 true,
                 true,
                 false,
                 "Ssh command is git-upload-pack, found in skip list, dropping out."},
        RuleCase{"display_manager_parent_keeps_shell", "", "gdm-session-wor", kLogin, true, A, N,
                 "alice", "/bin/bash", 3, V::ParentInSkipList, false, false, false,
                 "Parent gdm-session-wor is in skip list, dropping out."},
        RuleCase{"skipped_parent_outside_keep_list", "", "sapstartsrv", kLogin, true, A, N, "alice",
                 "/bin/bash", 3, V::ParentInSkipList, true, false, false,
                 "Parent sapstartsrv is in skip list, dropping out."},
        RuleCase{"missing_parent_list_file_uses_default",
                 "cxsh.parent.skiplist=file:/nonexistent/parents.lst\n", "kdm", kLogin, true, A, N,
                 "alice", "/bin/bash", 3, V::ParentInSkipList, false, false, false,
                 "Parent kdm is in skip list, dropping out."},
        RuleCase{"user_in_skip_list", "cxsh.user.skiplist=alice, bob\n", "sshd", kLogin, true, A, N,
                 "bob", "/bin/bash", 3, V::UserInSkipList, true, false, false,
                 "User bob is in skip list, dropping out."},
        RuleCase{"skip_list_is_case_sensitive", "cxsh.user.skiplist=Alice\n", "sshd", kLogin, true,
                 A, N, "alice", "/bin/bash", 3, V::Audit, true, false, false, "Runlevel is: 3"},
        RuleCase{"user_and_sudo_user_not_audited", "", "sshd", kLogin, true, N, N, "alice",
                 "/bin/bash", 3, V::UserNotAudited, true, false, false, kNotAudited},
        RuleCase{"sudo_user_audited", "", "sudo", kLogin, true, N, A, "alice", "/bin/bash", 3,
                 V::Audit, true, false, false, "Runlevel is: 3"},
        RuleCase{"audit_if_possible_user", "", "login", kLogin, true, P, N, "alice", "/bin/bash", 5,
                 V::Audit, true, false, false, "Runlevel is: 5"},
        RuleCase{"keep_env_list_replaced", "cxsh.parent.keep.env=xterm\n", "xterm", kLogin, true, N,
                 N, "alice", "/bin/bash", 3, V::UserNotAudited, false, false, false, kNotAudited},
        RuleCase{"unknown_parent_name", "", "", kLogin, true, A, N, "alice", "/bin/bash", 3,
                 V::Audit, false, false, false, "Runlevel is: 3"},
        RuleCase{"single_user_runlevel", "", "login", kLogin, true, A, N, "alice", "/bin/bash", 1,
                 V::Runlevel, true, false, false, "Runlevel 1 is unacceptable. Dropping out."},
        RuleCase{"unknown_runlevel", "", "login", kLogin, true, A, N, "alice", "/bin/bash", -2,
                 V::Runlevel, true, false, false, "Runlevel -2 is unacceptable. Dropping out."}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// The parent is asked whether it is the program its name says only when a parent list holds its
// name, once; an impostor, or a parent gone by then, gets neither the skip list nor the kept SHELL.
int gParentChecks = 0;
// The answer FakeParentCheck gives; gParentChecks counts how often it is asked.
bool gParentGenuine = false;
bool FakeParentCheck(pid_t, const std::string&) {
    ++gParentChecks;
    return gParentGenuine;
}

TEST(AuditRules, ParentIsCheckedOnlyWhenAListHoldsItsName) {
    // `gone`: the parent whose name was read is no longer the parent when it is checked (it
    // exited, and its child went to init, whose facts must not vouch for the name).
    const struct {
        const char* parent;
        bool genuine;
        bool gone;
        int checks;
        AuditVerdict verdict;
        bool rewriteShell;
    } cases[] = {
        {"kdm", true, false, 1, AuditVerdict::ParentInSkipList, false},
        {"kdm", false, false, 1, AuditVerdict::Audit, true},
        {"kdm", true, true, 1, AuditVerdict::Audit, true},
        {"sapstartsrv", true, false, 1, AuditVerdict::ParentInSkipList,
         true},  // not in the keep list
        {"sapstartsrv", false, false, 1, AuditVerdict::Audit, true},
        {"sapstartsrv", true, true, 1, AuditVerdict::Audit, true},
        {"bash", false, false, 0, AuditVerdict::Audit, true},
        {"", false, false, 0, AuditVerdict::Audit, false},
    };
    // Each row gets its own fixture, so the configuration and the log start fresh and the impostor
    // check reads only this row's lines.
    for (const auto& c : cases) {
        SessionFixture session("");
        gSession.channels[STDOUT_INDEX].parentTtyName = "/dev/pts/1";
        gSession.channels[STDERR_INDEX].parentTtyName = "/dev/pts/1";
        gSession.auditLevel = AUDIT_REQUIRED;
        gSession.sudoAuditLevel = NO_AUDIT;
        gSession.userName = "alice";
        gSession.parentNameTrusted = true;
        gSession.parentNameCheck = FakeParentCheck;
        // A recorded pid one above the real parent's stands for a parent that has gone, since it
        // differs from the process's actual parent when the check runs.
        gSession.parentPid = c.gone ? getppid() + 1 : getppid();
        gParentChecks = 0;
        gParentGenuine = c.genuine;
        gRunlevel = 3;
        std::vector<std::string> args = kLogin;
        std::vector<char*> argv = Argv(args);
        const AuditDecision decision = EvaluateAuditRules(1, argv.data(), c.parent, FakeRunlevel);
        EXPECT_EQ(static_cast<int>(decision.verdict), static_cast<int>(c.verdict)) << c.parent << " " << c.genuine;
        EXPECT_EQ(decision.rewriteShell, c.rewriteShell) << c.parent << " " << c.genuine;
        EXPECT_EQ(gParentChecks, c.checks) << c.parent << " " << c.genuine;
        const bool impostorLogged =
            session.Log().find("is not the program its name says") != std::string::npos;
        // The impostor line is expected only when a check ran and the check said no or the parent
        // had gone; "bash" and the empty name are on no list, so they are never checked.
        EXPECT_EQ(impostorLogged, c.checks > 0 && (!c.genuine || c.gone)) << c.parent;
        // The hook is removed so later tests in the same process do not call FakeParentCheck.
        gSession.parentNameCheck = nullptr;
        gSession.parentNameTrusted = true;
    }
}

// With runlevel -1 the callback is read twice, as gRunlevelCalls shows; both reads give -1, so
// both log lines appear and the verdict is still Runlevel.
TEST(AuditRules, UnknownRunlevelIsDetectedOnceMore) {
    SessionFixture session("");
    gSession.channels[STDOUT_INDEX].parentTtyName = "/dev/pts/1";
    gSession.auditLevel = AUDIT_REQUIRED;
    gSession.sudoAuditLevel = NO_AUDIT;
    gSession.userName = "alice";
    std::vector<std::string> args = kLogin;
    std::vector<char*> argv = Argv(args);
    gRunlevel = -1;
    gRunlevelCalls = 0;
    EXPECT_EQ(EvaluateAuditRules(1, argv.data(), "login", FakeRunlevel).verdict,
              AuditVerdict::Runlevel);
    EXPECT_EQ(gRunlevelCalls, 2);
    const std::string log = session.Log();
    EXPECT_NE(log.find("Runlevel is: -1"), std::string::npos);
    EXPECT_NE(log.find("Runlevel -1 is unacceptable. Dropping out."), std::string::npos);
}

struct SkipListCase {
    const char* name;
    const char* listFileMode;  // null: no list file at all
    bool found;
    const char* logged;  // null: nothing about the list is logged
};

class UserSkipListTest : public ::testing::TestWithParam<SkipListCase> {};

TEST_P(UserSkipListTest, QueryStatusIsReported) {
    const SkipListCase& c = GetParam();
    ScratchDir lists;
    const std::string listPath = lists.path() + "/skip.lst";
    // The mode is octal text, so stoi in base 8 turns "0644" into 0644. With no mode no file is
    // written, and the configured path does not exist.
    if (c.listFileMode != nullptr)
        lists.Write("skip.lst", "carol\n",
                    static_cast<mode_t>(std::stoi(c.listFileMode, nullptr, 8)));
    SessionFixture session("cxsh.user.skiplist=file:" + listPath + "\n");
    EXPECT_EQ(IsUserInSkipList("carol"), c.found);
    const std::string log = session.Log();
    if (c.logged == nullptr)
        EXPECT_EQ(log.find("Error in parsing"), std::string::npos) << log;
    else
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
}

// A world-writable list (0666) is ignored like a missing one, so carol is not found, and the log
// lists the conditions the file must meet.
INSTANTIATE_TEST_SUITE_P(
    ListFiles, UserSkipListTest,
    ::testing::Values(SkipListCase{"readable_list", "0644", true, nullptr},
                      SkipListCase{
                          "missing_list", nullptr, false,
                          "Error in parsing cxsh.user.skiplist because file does not exist."},
                      SkipListCase{"world_writable_list", "0666", false,
                                   "Error in parsing cxsh.user.skiplist because of security "
                                   "reason.\nPlease make sure config file "
                                   "must be:\n1. Owned by root.\n2. Not world writable.\n3. Not a "
                                   "symlink.\n4. Hardlink count must "
                                   "be 1.\n"}),
    [](const ::testing::TestParamInfo<SkipListCase>& info) {
        return std::string(info.param.name);
    });

// With no configuration the lookup is false for everyone, root included, and no parse error is
// logged.
TEST(UserSkipList, WithoutConfigurationNobodyIsSkippedAndNothingIsLogged) {
    SessionFixture session("");
    EXPECT_FALSE(IsUserInSkipList("root"));
    EXPECT_EQ(session.Log().find("Error in parsing"), std::string::npos) << session.Log();
}

// The name runs from the first "(" to the first ")" after it, so "(a)b)" gives "a". Without an
// opening or a closing parenthesis the result is "unknown", and a longer name is cut to 255
// characters.
TEST(ProcessNameFromStat, NameBetweenTheFirstParentheses) {
    struct {
        std::string stat;
        std::string name;
    } const cases[] = {
        {"812 (sshd) S 1 812 812 0 -1 4194560", "sshd"},
        {"99 (gdm-session-wor) S 1", "gdm-session-wor"},
        {"7 (tmux: server) S 1", "tmux: server"},
        {"7 () S 1", ""},
        {"7 (a)b) S 1", "a"},
        {"7 sshd S 1", "unknown"},
        {"7 (sshd S 1", "unknown"},
        {"7 (" + std::string(300, 'x') + ") S 1", std::string(255, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessNameFromStat(c.stat), c.name) << c.stat;
}

// The forked child's parent is this test process, so the name it sends down the pipe must equal
// this process's /proc/self/comm with the trailing newline removed. The child leaves with _exit so
// the test framework's exit handling does not run twice.
TEST(ParentProcessName, IsTheCommandNameOfTheParent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name = GetParentProcessName();
        (void)!write(fds[1], name.data(), name.size());
        _exit(0);
    }
    close(fds[1]);
    std::string seen;
    char buffer[300];
    ssize_t n;
    // read returns 0 only after every write end is closed, which is why fds[1] is closed here
    // before the loop; the child's end closes when it exits.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    std::string own = ReadFile("/proc/self/comm");
    own.erase(own.find_last_not_of('\n') + 1);
    EXPECT_EQ(seen, own);
}

// Leading blanks are skipped, the first word ends at a blank, trailing slashes are dropped before
// the base name is taken, so "/usr/bin/rsync//" gives "rsync"; empty, blank or null text gives "".
TEST(CommandWord, BaseNameOfTheFirstWord) {
    struct {
        const char* text;
        const char* word;
    } const cases[] = {
        {"scp -t /tmp", "scp"},
        {"/usr/bin/scp -f file", "scp"},
        {"\t /usr/lib/openssh/sftp-server", "sftp-server"},
        {"rsync/ --server", "rsync"},
        {"/usr/bin/rsync// --server", "rsync"},
        {"ls", "ls"},
        {"", ""},
        {"   ", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandWord(c.text), c.word) << (c.text ? c.text : "(null)");
}

}  // namespace
