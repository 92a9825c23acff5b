// Attacks on the audit boundary by the user it audits, or by one who knows root's password while
// root must be audited. Each test performs the attack and checks that the shell it aims at is
// recorded (or never runs), and that the record says what happened.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "audit_boundary.h"
#include "pty_driver.h"
#include "read_file.h"
#include "su_login.h"

namespace zcxsec {
namespace {

const char kMarkCommand[] = "echo MARK_$((6*7))";
const char kMark[] = "MARK_42";

// Starts through su whose audited root shell must be recorded running the marked command.
struct SuAttack {
    const char* name;
    const char* before;  // what the attacker's shell does around su ("%s" is the directory it may write)
    const char* suCommand;
    bool promptShown = true;  // root's shell is interactive on the terminal (else it reads it silently)
};

void PrintTo(const SuAttack& attack, std::ostream* os) { *os << attack.name; }

class SuToRoot : public AuditBoundary, public ::testing::WithParamInterface<SuAttack> {};

TEST_P(SuToRoot, RootShellIsRecorded) {
    StartDaemon();
    Configure(false);
    box->WriteFile("/etc/rc.local", "#!/bin/sh\nexit 0\n", 0755);
    std::string script = std::string(GetParam().before) + GetParam().suCommand + "; echo SU_DONE";
    for (size_t at; (at = script.find("%s")) != std::string::npos;) script.replace(at, 2, UserDirectory());
    const std::vector<UserStep> typedAhead = {
        {"Password: ", {std::string(zcxtest::kRootPassword) + "\r", std::string(kMarkCommand) + "\r", "exit\r"}},
        {"SU_DONE", {}}};
    const Outcome r = Play(AttackerShell(script),
                           GetParam().promptShown ? SuToRootRunning(kMarkCommand, kMark) : typedAhead);
    EXPECT_TRUE(Has(r.screen, kMark)) << r.screen;
    ASSERT_EQ(r.records, 1u) << "root's shell ran unaudited; log:\n" << r.syslog;
    EXPECT_TRUE(Has(r.record, kMark)) << r.record;
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SuToRoot,
    ::testing::Values(
        // A link gives su the name of a skip-listed parent.
        SuAttack{"su_linked_as_skip_listed_parent", "ln -s /usr/bin/su %s/kdm && ", "%s/kdm"},
        // Only output is redirected; the commands still come from the terminal.
        SuAttack{"output_through_a_pipe", "", "su 2>&1 | cat", false},
        // "-s" makes the shell read the terminal, whatever script name follows.
        SuAttack{"start_up_script_with_read_from_input", "", "su root -- -s /etc/rc.local"},
        SuAttack{"start_up_script_with_interactive_cluster", "", "su root -- -is /etc/rc.local"}),
    [](const ::testing::TestParamInfo<SuAttack>& info) { return info.param.name; });

// The descriptors the caller leaves open above 99 and those zcxsh opens there must not reach the
// audited shell: it could read its output before the record and type unrecorded input.
TEST_F(AuditBoundary, DescriptorsAbove99NeverReachTheAuditedShell) {
    StartDaemon();
    Configure(false);
    const Outcome r = Play(
        AttackerShell("bash -c 'for i in $(seq 3 130); do exec {fd}</dev/null; done; exec su'; echo SU_DONE"),
        SuToRootRunning("for f in /proc/$$/fd/*; do readlink $f; done | grep -c -e ptmx -e pipe: -e /dev/null; "
                        "echo COUNTED_$((1+1))",
                        "COUNTED_2"));
    EXPECT_TRUE(Has(r.screen, "\r\n0\r\nCOUNTED_2")) << r.screen;
    EXPECT_EQ(r.records, 1u) << r.syslog;
}

// A nesting depth the caller chose is a notice, never the unaudited emergency prompt.
TEST_F(AuditBoundary, CallerChosenNestingDepthNeverOpensTheEmergencyPrompt) {
    StartDaemon();
    Configure(false);
    const Outcome r = Play(AttackerShell("CX_CXSH_DEPTH=999 su; echo SU_DONE:$?"),
                           {{"Password: ", {std::string(zcxtest::kRootPassword) + "\r"}}, {"SU_DONE:", {}}});
    EXPECT_TRUE(Has(r.screen, "nested execution of the Corvix shell 999 levels deep")) << r.screen;
    EXPECT_TRUE(Has(r.screen, "Please contact your administrator")) << r.screen;
    EXPECT_FALSE(Has(r.screen, "Emergency Prompt")) << r.screen;
    EXPECT_TRUE(Has(r.screen, "SU_DONE:1")) << r.screen;
    EXPECT_EQ(r.records, 0u);
}

// A shell that ignores the hang-up, stops its auditor and takes over the user's own terminal.
std::string TakeOverTheTerminal(zcxtest::PtySession& pty) {
    const std::string escape = "trap '' HUP; kill -TERM $PPID; exec sh -i <" + pty.SlaveName() + " >" +
                               pty.SlaveName() + " 2>&1\r";
    pty.Type(escape);
    if (!pty.WaitFor("SU_DONE", kWaitMs)) return "[zcxsh never ended]";
    pty.Type("echo ESCAPED_$((3*3))\r");
    pty.WaitFor("ESCAPED_9", 2000);
    return "";
}

TEST_F(AuditBoundary, StopSignalEndsTheShellsSessionAndTheRecordSaysWhy) {
    StartDaemon();
    Configure(false);
    const Outcome r = Play(AttackerShell("su; echo SU_DONE"),
                           {{"Password: ", {std::string(zcxtest::kRootPassword) + "\r"}}, {"# ", {}}},
                           TakeOverTheTerminal);
    EXPECT_FALSE(Has(r.screen, "[zcxsh never ended]")) << r.screen;
    EXPECT_FALSE(Has(r.screen, "ESCAPED_9")) << "the escaped shell kept working:\n" << r.screen;
    ASSERT_EQ(r.records, 1u);
    EXPECT_TRUE(Has(r.record, "Corvix ended this session because the auditing process received signal 15."))
        << r.record;
    EXPECT_TRUE(Has(r.syslog, "Corvix ended the audited session of process")) << r.syslog;
}

// The real programs the parent lists name keep their result: root's own program called kdm, in
// a directory only root may change, still makes zcxsh drop out.
TEST_F(AuditBoundary, SkipListedParentThatIsTheAdministratorsProgramStillDropsOut) {
    StartDaemon();
    Configure(false);
    box->MakeWritable("/usr/local/bin");
    box->WriteFile("/usr/local/bin/kdm", zcxtest::ReadFile("/usr/bin/su"), 0755);
    ASSERT_EQ(chmod("/usr/local/bin/kdm", 04755), 0);  // set-user-id, as su itself
    const Outcome r = Play(AttackerShell("/usr/local/bin/kdm; echo SU_DONE"), SuToRootRunning(kMarkCommand, kMark));
    EXPECT_TRUE(Has(r.screen, kMark)) << r.screen;
    EXPECT_EQ(r.records, 0u) << r.record;
}

// The auditing process is not open to a debugger or to /proc of the user it audits.
TEST_F(AuditBoundary, DebuggerAndProcCannotReachTheAuditingProcess) {
    StartDaemon();
    Configure(true);
    const Outcome r = Play(
        AuditedUser("gdm() { gdb -p $PPID -batch -ex 'set var gSession.backend=0' -ex detach >/dev/null 2>&1; }; "
                    "gdm; (exec 3</proc/$PPID/mem) 2>/dev/null && echo MEM_OPENED || echo MEM_DENIED; "
                    "ls /proc/$PPID/fd >/dev/null 2>&1 && echo FDS_LISTED || echo FDS_DENIED; "
                    "echo AFTER_$((40+2))"),
        {{"AFTER_42", {}}});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.records, 1u);
    EXPECT_TRUE(Has(r.record, "MEM_DENIED")) << r.record;
    EXPECT_TRUE(Has(r.record, "FDS_DENIED")) << r.record;
    EXPECT_TRUE(Has(r.record, "AFTER_42")) << "recording was switched off:\n" << r.record;
}

// Under a descriptor limit the caller chose, a start whose policy says "audit" runs audited or
// not at all, with a log line naming the failure: the channels, the list file of the levels and
// the decision's lists must not fail into an unaudited shell. Root cannot always raise the hard
// limit (a container may withhold that right), so both outcomes are allowed.
struct LimitCase {
    const char* name;
    bool throughSu;  // root through su; else the test user, whose level comes from a list file
    int limit;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// Waits for the end of the start, answering "Press Enter to continue..." when it is asked.
std::string AnswerEnterUntilDone(zcxtest::PtySession& pty) {
    for (int waited = 0; waited < kWaitMs; waited += 200) {
        if (pty.WaitFor("SU_DONE:", 200)) return "";
        if (Has(pty.Output(), "Press Enter to continue...")) {
            pty.Type("\r");
            return pty.WaitFor("SU_DONE:", kWaitMs) ? "" : "[never ended]";
        }
    }
    return "[never ended]";
}

class DescriptorLimit : public AuditBoundary, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DescriptorLimit, AuditedOrNotStartedAtAll) {
    const LimitCase& c = GetParam();
    StartDaemon();
    box->WriteFile("/etc/zandrelcx/levels.lst",
                   "root:audit_required\n" + box->DefaultUser().name + ":audit_required\n");
    box->WriteConfig(
        "log=TRACE\ncxd.watch.check.frequency=0\nnss.user.override.userlist=file:/etc/zandrelcx/levels.lst\n");
    const std::string command = "echo MARK_$((6*7))";
    const std::string limit = "ulimit -n " + std::to_string(c.limit) + "; ";
    const std::string script =
        c.throughSu ? limit + "su -c '" + command + "'; echo SU_DONE:$?"
                    : limit + zcxtest::kInstalledShell + " -c '" + command + "'; echo SU_DONE:$?";
    std::vector<UserStep> steps;
    if (c.throughSu) steps.push_back({"Password: ", {std::string(zcxtest::kRootPassword) + "\r"}});
    const Outcome r = Play(AttackerShell(script), steps, AnswerEnterUntilDone);
    EXPECT_FALSE(Has(r.screen, "[never ended]")) << r.screen;
    if (Has(r.screen, kMark)) {
        EXPECT_TRUE(Has(r.record, kMark)) << "the shell ran unaudited; log:\n" << r.syslog;
    } else {
        EXPECT_FALSE(Has(r.screen, "SU_DONE:0")) << r.screen;
        EXPECT_TRUE(Has(r.syslog, "Too many open files") || Has(r.syslog, "ran out of file descriptors"))
            << r.syslog;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit,
                         ::testing::Values(LimitCase{"su_6", true, 6}, LimitCase{"su_8", true, 8},
                                           LimitCase{"list_file_5", false, 5}, LimitCase{"list_file_6", false, 6},
                                           LimitCase{"list_file_7", false, 7}, LimitCase{"list_file_8", false, 8}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// A secret read the way password readers with echoed asterisks do: one key at a time, a '*' for
// each. Compared against its rotation so the command line never holds it.
std::string ReadWithAsterisks(const std::string& rotatedSecret) {
    return "stty -echo -icanon -icrnl min 1; printf 'Password: '; pw=''; cr=$(printf '\\r'); "
           "while :; do c=$(dd bs=1 count=1 2>/dev/null); [ \"$c\" = \"$cr\" ] && break; printf '*'; "
           "pw=\"$pw$c\"; done; stty sane; echo; "
           "[ \"$pw\" = \"$(echo " + rotatedSecret + " | tr 0-9a-zA-Z 5-90-4n-za-mN-ZA-M)\" ] && echo MATCHED; "
           "echo done";
}

TEST_F(AuditBoundary, EchoedAsterisksKeepThePasswordMasked) {
    StartDaemon();
    Configure(true);
    // "s3cr3tPW" rotated (letters by 13, digits by 5).
    const Outcome r = Play(AuditedUser(ReadWithAsterisks("f8pe8gCJ")), {{"Password: ", {"s3", "cr", "3t", "PW", "\r"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.screen, "MATCHED")) << r.screen;
    ASSERT_EQ(r.records, 1u);
    // Keys typed after the first echoed asterisk would go to the record together.
    for (const char* piece : {"data=\"cr", "3tPW"}) EXPECT_FALSE(Has(r.record, piece)) << piece << " recorded:\n" << r.record;
    EXPECT_TRUE(Has(r.record, "data=\"xxxxxxxx\\r\"")) << r.record;
}

// A login shell whose own prompt looks like a password prompt, with echo off: no two of its
// command lines in a row are masked, so the session's commands cannot all vanish.
TEST_F(AuditBoundary, ShellPromptMadeToLookLikeAPasswordPromptCannotHideTheSession) {
    StartDaemon();
    Configure(true);
    const Outcome r = Play(AuditedUser("stty -echo; PS1='Password: ' exec sh -i"),
                           {{"Password: ", {"echo L1_$((1+1))\r"}},
                            {"L1_2", {"echo L2_$((2+2))\r"}},
                            {"L2_4", {"echo L3_$((3+3))\r"}},
                            {"L3_6", {"exit\r"}}});
    ASSERT_EQ(r.records, 1u);
    EXPECT_TRUE(Has(r.record, "echo L2_$((2+2))")) << r.record;
    EXPECT_TRUE(Has(r.record, "L3_6")) << "output is never masked:\n" << r.record;
}

// The design's case stays: a password read by the login shell itself is masked, once.
TEST_F(AuditBoundary, SilentReadAtTheLoginShellIsStillMasked) {
    StartDaemon();
    Configure(true);
    const std::string script = "bash -c 'read -s -p \"Password: \" pw; echo; "
                               "[ \"$pw\" = \"$(echo 9dsw6 | tr 0-9a-z 5-90-4n-za-m)\" ] && echo MATCHED'; "
                               "printf 'next> '; read line; echo \"got $line\"";
    const Outcome r = Play(AuditedUser(script), {{"Password: ", {"4qfj1\r"}}, {"next> ", {"plain9\r"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.screen, "MATCHED")) << r.screen;
    ASSERT_EQ(r.records, 1u);
    EXPECT_FALSE(Has(r.record, "4qfj1")) << r.record;
    EXPECT_TRUE(Has(r.record, "data=\"xxxxxxxx\\r\"")) << r.record;
    EXPECT_TRUE(Has(r.record, "data=\"plain9\\r\"")) << r.record;
}

}  // namespace
}  // namespace zcxsec
