// The drop-out rules end to end: the built zcxsh runs at its installed path in the sandbox, started
// from launchers with chosen parent names, without a terminal (its standard streams are pipes).
// The real shell reports what it was given; syslog records are read from the sandbox's "/dev/log";
// the stand-in audit-trail library records the events it receives.
#include <gtest/gtest.h>
#include <paths.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "read_file.h"
#include "sandbox.h"
#include "syslog_text.h"
#include "zcxfw/audit_trail_proxy_libloader.h"
#include "zcxfw/cx_runlevel.h"

namespace {

struct Session {
    zcxtest::RunResult result;
    std::string log;     // syslog records
    std::string events;  // lines recorded by the stand-in audit-trail library
};

// Also exported as SHELL, so a test can tell whether the start replaced SHELL with the derived
// /bin/sh or left the environment as it was.
constexpr char kInstalledShell[] = "/usr/share/zandrelpq/bin/zcxsh";

class DropOutSession : public zcxtest::SandboxTest {
  protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        // The administrator stopped auditing: the daemon is neither asked nor waited for, and the
        // real shell is /bin/sh.
        box->WriteFile("/var/zandrelcx/noautostart", "");
        box->AddZcxxLink("/bin/sh");
        // Runlevel 3 is a multi-user runlevel, so the runlevel rule does not drop out on its own
        // unless a test changes it.
        box->SetRunlevel('3');
        // Listening starts before any run so that every record of the run is captured.
        box->ListenSyslog();
        eventsPath_ = box->Scratch() + "/events";
        const zcxtest::TestUser& user = box->DefaultUser();
        box->WriteFile(eventsPath_, "", 0666, user.uid, user.gid);
        InstallAuditTrailLibrary(STAND_IN_AT_PROXY);
    }
    // Copies the built library's bytes to the fixed path the shell loads from; the events tests
    // replace it with an older build or remove it.
    void InstallAuditTrailLibrary(const char* library) {
        box->WriteFile(kAuditTrailProxyLibraryPath, zcxtest::ReadFile(library), 0755);
    }
    Session Start(const std::string& config, const std::string& parent,
                  std::vector<std::string> argv, const std::string& stdinText = "",
                  std::map<std::string, std::string> extraEnv = {}) {
        // The fixed lines come first and the test's own lines follow. DEBUG makes the drop-out
        // reasons reach syslog, where the tests look for them. The file is rewritten on every
        // call, so one test can run several starts with different settings.
        box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n" + config);
        zcxtest::RunOptions options;
        options.argv = std::move(argv);
        options.program = kInstalledShell;
        options.env = zcxtest::LoginEnv(box->DefaultUser());
        options.env["SHELL"] = kInstalledShell;
        options.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
        options.env["ZCX_AT_PROXY_RECORD"] = eventsPath_;
        for (auto& [name, value] : extraEnv) options.env[name] = value;
        // The launcher takes this process name, which is the parent name the shell checks and
        // logs.
        options.parentName = parent;
        options.stdinText = stdinText;
        Session session;
        session.result = zcxtest::Run(options);
        session.log = zcxtest::SyslogText(*box, 200);
        // Read after the run has ended, so the file holds exactly what this start recorded (plus
        // any earlier lines a test did not truncate).
        session.events = zcxtest::ReadFile(eventsPath_);
        return session;
    }
    std::string eventsPath_;
};

const char kReport[] = "echo CX_AUDIT=$CX_AUDIT SHELL=$SHELL";
const char kNoTerminal[] = "No TTY, we don't want to interfere, dropping out";
// Logged once the start reaches the runlevel check. The tests use it as evidence that the earlier
// rules let the start through.
const char kAuditedPath[] = "Runlevel is: 3";

// Whether the start went past the drop-out rules: CX_AUDIT is 0 only when they dropped it out.
bool DroppedByRules(const Session& s) {
    // The trailing space makes this match the whole value 0, since kReport always prints a space
    // after it.
    return s.result.out.find("CX_AUDIT=0 ") != std::string::npos;
}

// One start: its configuration, parent name, argv and standard input, then whether it drops out, a
// reason text that must appear in syslog, and the SHELL the real shell sees.
struct RuleCase {
    const char* name;
    const char* config;
    const char* parent;
    std::vector<std::string> argv;
    const char* stdinText;
    bool dropped;
    const char* logged;
    const char* shellSeen;  // SHELL as the real shell sees it
};

class DropOutRules : public DropOutSession, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(DropOutRules, FirstMatchingRuleDecides) {
    const RuleCase& c = GetParam();
    const Session s = Start(c.config, c.parent, c.argv, c.stdinText);
    EXPECT_EQ(DroppedByRules(s), c.dropped) << s.result.out << s.result.err;
    // The newline anchors the end of the value, so "/bin/sh" cannot match a longer path.
    EXPECT_NE(s.result.out.find(std::string("SHELL=") + c.shellSeen + "\n"), std::string::npos)
        << s.result.out;
    EXPECT_NE(s.log.find(c.logged), std::string::npos) << s.log;
    EXPECT_NE(s.log.find(std::string("The parent process name is ") + c.parent + "."),
              std::string::npos)
        << s.log;
}

// A non-login argv with -c, shaped like a command sent over ssh.
const std::vector<std::string> kRemoteReport = {"zcxsh", "-c", kReport};

// An sshd login reading commands from standard input is audited even without a terminal, while an
// sshd command drops out unless allinvoked or force.audit naming /bin/sh keeps it. Parents
// gdm-session-wor and kdm drop out with SHELL untouched. The other drop-outs see SHELL replaced by
// /bin/sh. The skip list matches the user name exactly, so "Zcxtest" does not match zcxtest.
INSTANTIATE_TEST_SUITE_P(
    Starts, DropOutRules,
    ::testing::Values(
        RuleCase{"sshd_login_without_terminal_is_audited",
                 "",
                 "sshd",
                 {"-zcxsh"},
                 "echo CX_AUDIT=$CX_AUDIT SHELL=$SHELL\n",
                 false,
                 "parent is sshd and we should force audit.",
                 "/bin/sh"},
        RuleCase{"remote_command_without_terminal", "", "sshd", kRemoteReport, "", true,
                 kNoTerminal, "/bin/sh"},
        RuleCase{"remote_command_all_invoked", "cxsh.allinvoked=true\n", "sshd", kRemoteReport, "",
                 false, kAuditedPath, "/bin/sh"},
        RuleCase{"remote_command_shell_forced", "cxsh.force.audit=/bin/ksh, /bin/sh\n", "sshd",
                 kRemoteReport, "", false, kAuditedPath, "/bin/sh"},
        RuleCase{"display_manager_parent", "cxsh.allinvoked=true\n", "gdm-session-wor",
                 kRemoteReport, "", true, "Parent gdm-session-wor is in skip list, dropping out.",
                 kInstalledShell},
        RuleCase{"parent_keeps_environment", "", "kdm", kRemoteReport, "", true, kNoTerminal,
                 kInstalledShell},
        RuleCase{
            "user_in_skip_list", "cxsh.allinvoked=true\ncxsh.user.skiplist=zcxtest\n", "login",
            kRemoteReport, "", true,
            // The audit level of a user in that list is "no audit", so an earlier rule applies.
            "Dropping out: This is a login shell and the user is not audited", "/bin/sh"},
        RuleCase{"skip_list_is_case_sensitive",
                 "cxsh.allinvoked=true\ncxsh.user.skiplist=Zcxtest\n", "login", kRemoteReport, "",
                 false, kAuditedPath, "/bin/sh"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST_F(DropOutSession, CopyCommandDropsOutEvenWhenEveryStartIsAudited) {
    // /usr/local/bin comes first in the PATH Start sets, so this script answers for scp.
    box->WriteFile("/usr/local/bin/scp", std::string("#!/bin/sh\n") + kReport + " ARGS=\"$*\"\n",
                   0755);
    // Only allinvoked is configured, yet scp is skipped, so it is on the command skip list without
    // being named here. Its arguments reach the script unchanged.
    const Session s = Start("cxsh.allinvoked=true\n", "sshd", {"zcxsh", "-c", "scp -t /tmp"});
    EXPECT_EQ(s.result.out, "CX_AUDIT=0 SHELL=/bin/sh ARGS=-t /tmp\n");
    EXPECT_NE(s.log.find("Ssh command is scp, found in skip list, dropping out."),
              std::string::npos)
        << s.log;
}

// A list naming a variable: the login's environment sets the variable, the list stays what the
// file says. The rows naming the user or command literally show the same start would drop out.
struct ListReferenceCase {
    const char* name;
    const char* config;
    const char* parent;
    const char* command;
    std::map<std::string, std::string> env;
    bool dropped;
    const char* logged;
};

class ListReference : public DropOutSession,
                      public ::testing::WithParamInterface<ListReferenceCase> {};

// The tool is installed for every row, so the command exists whether or not the start drops out.
TEST_P(ListReference, EnvironmentNeverChangesTheList) {
    const ListReferenceCase& c = GetParam();
    box->WriteFile("/usr/local/bin/mytool", std::string("#!/bin/sh\n") + kReport + "\n", 0755);
    // With allinvoked set, a start that matches no list entry is audited, which is what a
    // reference row expects.
    const Session s = Start(std::string("cxsh.allinvoked=true\n") + c.config, c.parent,
                            {"zcxsh", "-c", c.command}, "", c.env);
    EXPECT_EQ(DroppedByRules(s), c.dropped) << s.result.out << s.result.err;
    EXPECT_NE(s.result.out.find("SHELL=/bin/sh\n"), std::string::npos) << s.result.out;
    EXPECT_NE(s.log.find(c.logged), std::string::npos) << s.log;
}

const char kUserNotAudited[] = "Dropping out: This is a login shell and the user is not audited";
const char kToolSkipped[] = "Ssh command is mytool, found in skip list, dropping out.";

// Each reference row sets its variable to the same name its literal row writes out. The reference
// rows stay audited and the literal rows drop out, so "$EXTRA" and "$CMD" are never replaced from
// the environment.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListReference,
    ::testing::Values(
        ListReferenceCase{"user_skip_list_reference", "cxsh.user.skiplist=bob,$EXTRA\n", "login",
                          kReport, {{"EXTRA", "zcxtest"}}, false, kAuditedPath},
        ListReferenceCase{"user_skip_list_literal", "cxsh.user.skiplist=bob,zcxtest\n", "login",
                          kReport, {}, true, kUserNotAudited},
        ListReferenceCase{"command_skip_list_reference",
                          "cxsh.ssh.command.skiplist=scp $CMD\n", "sshd", "mytool",
                          {{"CMD", "mytool"}}, false, kAuditedPath},
        ListReferenceCase{"command_skip_list_literal", "cxsh.ssh.command.skiplist=scp mytool\n",
                          "sshd", "mytool", {}, true, kToolSkipped}),
    [](const ::testing::TestParamInfo<ListReferenceCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(DropOutSession, ExportedMarkersComeBackWithNewValuesOnly) {
    const std::string id = "5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a11";
    // kdm keeps the environment, so the markers passed in come back. The run is checked against
    // the complete listing of every variable.
    const Session s = Start("", "kdm", {"zcxsh", "-c", "env | sort"}, "",
                            {{"CX_AUDIT", "1"}, {"CX_CXSH_DEPTH", "3"}, {"CX_SESSION_ID", id}});
    std::map<std::string, std::string> expected = zcxtest::LoginEnv(box->DefaultUser());
    expected["SHELL"] = kInstalledShell;  // parent kdm keeps the environment
    expected["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    expected["ZCX_AT_PROXY_RECORD"] = eventsPath_;
    expected["CX_AUDIT"] = "1";
    // The inherited depth of 3 is raised by one; CX_AUDIT and CX_SESSION_ID keep the values passed
    // in.
    expected["CX_CXSH_DEPTH"] = "4";
    expected["CX_SESSION_ID"] = id;
    expected["PWD"] = box->DefaultUser().home;  // the real shell's own addition
    std::string listing;
    // std::map iterates in name order, which the listing needs to line up with the output of "env
    // | sort".
    for (const auto& [name, value] : expected) listing += name + "=" + value + "\n";
    EXPECT_EQ(s.result.out, listing);
    EXPECT_NE(s.log.find("CX_SESSION_ID is already as <" + id + ">"), std::string::npos) << s.log;
}

struct RunlevelCase {
    const char* name;
    char utmpRunlevel;          // 0: no utmp database
    const char* programEnding;  // null: no runlevel program
    bool dropped;
    const char* logged;
};

class RunlevelRule : public DropOutSession, public ::testing::WithParamInterface<RunlevelCase> {};

TEST_P(RunlevelRule, OnlyMultiUserRunlevelsAreAudited) {
    const RunlevelCase& c = GetParam();
    // Removes the utmp that SetUp wrote, so a row with utmpRunlevel 0 really has no utmp database.
    unlink(_PATH_UTMP);
    if (c.utmpRunlevel != 0) box->SetRunlevel(c.utmpRunlevel);
    if (c.programEnding != nullptr)
        box->WriteFile(kRunlevelProgramPath, std::string("#!/bin/sh\n") + c.programEnding + "\n",
                       0755);
    // allinvoked and a login parent let the start reach the runlevel rule, so the runlevel alone
    // decides.
    const Session s = Start("cxsh.allinvoked=true\n", "login", kRemoteReport);
    EXPECT_EQ(DroppedByRules(s), c.dropped) << s.result.out << s.result.err;
    EXPECT_NE(s.log.find(c.logged), std::string::npos) << s.log;
}

// 'S' in utmp is read as runlevel 1 and drops out. A utmp '3' is used even though the program
// would exit 1. Without utmp the program's exit status 3 becomes the runlevel. An exit 12, a
// killed program or no program give -1, and with the daemon stopped nothing else answers, so those
// starts drop out.
INSTANTIATE_TEST_SUITE_P(
    Methods, RunlevelRule,
    ::testing::Values(RunlevelCase{"utmp_single_user", 'S', "exit 3", true,
                                   "Runlevel 1 is unacceptable. Dropping out."},
                      RunlevelCase{"utmp_multi_user", '3', "exit 1", false, "Runlevel is: 3"},
                      RunlevelCase{"program_multi_user", 0, "exit 3", false, "Runlevel is: 3"},
                      RunlevelCase{"program_exit_12_then_daemon_stopped", 0, "exit 12", true,
                                   "Runlevel -1 is unacceptable. Dropping out."},
                      RunlevelCase{"program_killed_then_daemon_stopped", 0, "kill -KILL $$", true,
                                   "Runlevel -1 is unacceptable. Dropping out."},
                      RunlevelCase{"nothing_knows", 0, nullptr, true,
                                   "Runlevel -1 is unacceptable. Dropping out."}),
    [](const ::testing::TestParamInfo<RunlevelCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(DropOutSession, StartUpScriptDropsOutSilently) {
    box->WriteFile("/etc/rc.d/init.d/network", std::string("#!/bin/sh\n") + kReport + "\n", 0755);
    // The argument is a script under /etc/rc.d/init.d, and that alone makes the start drop out,
    // despite allinvoked.
    const Session s =
        Start("cxsh.allinvoked=true\n", "login", {"zcxsh", "/etc/rc.d/init.d/network"});
    EXPECT_EQ(s.result.out, "CX_AUDIT=0 SHELL=/bin/sh\n");
    // The start left before the runlevel check, so that check logged nothing.
    EXPECT_EQ(s.log.find("Runlevel is:"), std::string::npos) << s.log;
}

TEST_F(DropOutSession, SessionEventOnDropOutAndOnAuditedStart) {
    struct {
        const char* config;
        const char* parent;
        bool dropped;
    } const cases[] = {{"", "login", true}, {"cxsh.allinvoked=true\n", "xterm", false}};
    for (const auto& c : cases) {
        // Empties the events file before each run, so each row counts only its own line.
        std::ofstream(eventsPath_, std::ios::trunc).flush();
        const Session s = Start(c.config, c.parent, kRemoteReport);
        EXPECT_EQ(DroppedByRules(s), c.dropped) << s.result.out;
        // The terminal name is empty: the standard output is a pipe.
        const std::string expected = "Zandrel Suite\tZandrel Commands\t200\tzcxtest\t";
        ASSERT_EQ(s.events.rfind(expected, 0), 0u) << s.events;
        // The line ends with the parent name and then an empty terminal field.
        const std::string tail = std::string("\t0,0,0,0\t8:") + c.parent + "\t8:\n";
        // When the events file is shorter than the tail, std::min keeps the start position at 0,
        // so substr returns the whole file and the comparison fails with that text shown.
        EXPECT_EQ(s.events.substr(s.events.size() - std::min(tail.size(), s.events.size())), tail)
            << s.events;
        // Exactly one event per start, whether it dropped out or not.
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), '\n'), 1) << s.events;
    }
}

// Without the library the session still runs normally and only logs that the library is
// unavailable.
TEST_F(DropOutSession, MissingAuditTrailLibraryLeavesTheSessionAlone) {
    unlink(kAuditTrailProxyLibraryPath);
    const Session s = Start("", "login", kRemoteReport);
    EXPECT_EQ(s.result.out, "CX_AUDIT=0 SHELL=/bin/sh\n");
    EXPECT_EQ(s.result.status, 0);
    EXPECT_NE(s.log.find("Audit trail proxy library is unavailable."), std::string::npos) << s.log;
    EXPECT_EQ(s.events, "");
}

TEST_F(DropOutSession, RefusedAuditTrailLibraryVersionSendsNothing) {
    InstallAuditTrailLibrary(STAND_IN_AT_PROXY_OLD);
    const Session s = Start("", "login", kRemoteReport);
    EXPECT_EQ(s.result.out, "CX_AUDIT=0 SHELL=/bin/sh\n");
    EXPECT_NE(
        s.log.find(
            "The minimum required library version is 1.0.0, but the audit trail proxy library is "
            "0.9.0.Please use a compatible audit trail proxy library"),
        std::string::npos)
        << s.log;
    EXPECT_EQ(s.events, "");
}

// The same start with a terminal: the session event names the terminal of standard output.
class DropOutOnTerminal : public zcxtest::SandboxTest {};

// Sets up the sandbox by hand, as DropOutSession's SetUp does, but starts the shell on a
// pseudo-terminal instead of pipes.
TEST_F(DropOutOnTerminal, SessionEventNamesTheTerminal) {
    box->WriteFile("/var/zandrelcx/noautostart", "");
    box->AddZcxxLink("/bin/sh");
    box->SetRunlevel('3');
    box->WriteFile(kAuditTrailProxyLibraryPath, zcxtest::ReadFile(STAND_IN_AT_PROXY), 0755);
    const zcxtest::TestUser& user = box->DefaultUser();
    const std::string events = box->Scratch() + "/events";
    box->WriteFile(events, "", 0666, user.uid, user.gid);
    box->WriteConfig("cxd.watch.check.frequency=0\n");

    int master = -1;
    int slave = -1;
    char slaveName[256] = "";
    // The slave's name is needed for the expected event line, which names the terminal.
    ASSERT_EQ(openpty(&master, &slave, slaveName, nullptr, nullptr), 0) << strerror(errno);
    std::map<std::string, std::string> env = zcxtest::LoginEnv(user);
    env["SHELL"] = kInstalledShell;
    env["ZCX_AT_PROXY_RECORD"] = events;
    std::vector<std::string> texts;
    // The strings are built before forking, so the child's envp pointers refer to strings that
    // stay alive until execve.
    for (const auto& [name, value] : env) texts.push_back(name + "=" + value);

    // A separate launcher process is needed so the shell's parent carries the name "kdm".
    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        // Parent "kdm" is in the default skip list and keeps the environment.
        prctl(PR_SET_NAME, "kdm", 0, 0, 0);
        const pid_t shell = fork();
        if (shell == 0) {
            // setsid first: TIOCSCTTY only succeeds for a session leader that has no controlling
            // terminal yet.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            // All three standard streams become the terminal, so the shell finds a terminal on
            // standard output.
            for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
            close(master);
            close(slave);
            // Dropped only after the terminal is attached, while the process still holds its
            // starting privileges.
            zcxtest::DropPrivileges(user);
            std::vector<char*> envp;
            for (std::string& text : texts) envp.push_back(&text[0]);
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>("-zcxsh"), const_cast<char*>("-c"),
                            const_cast<char*>("echo CX_AUDIT=$CX_AUDIT SHELL=$SHELL"), nullptr};
            execve(kInstalledShell, argv, envp.data());
            // Reached only if execve failed.
            _exit(127);
        }
        int status = 0;
        waitpid(shell, &status, 0);
        // Passes the shell's exit status on to the test, or 128 when it did not exit normally.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    // The test must close its own copy of the slave, or the master would never see the last holder
    // go away.
    close(slave);
    std::string out;
    char buffer[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // A 10-second silence also ends the loop, so a hung shell cannot block the test.
        if (poll(&p, 1, 10000) != 1) break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the last holder of the terminal is gone
        out.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(launcher, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The terminal's output processing turns each newline into "\r\n".
    EXPECT_EQ(out, std::string("CX_AUDIT=0 SHELL=") + kInstalledShell + "\r\n");
    const std::string line = zcxtest::ReadFile(events);
    // Unlike the pipe runs, the terminal field now holds the slave's name.
    const std::string tail = std::string("\t8:kdm\t8:") + slaveName + "\n";
    ASSERT_GE(line.size(), tail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    EXPECT_EQ(line.rfind("Zandrel Suite\tZandrel Commands\t200\tzcxtest\t", 0), 0u) << line;
}

}  // namespace
