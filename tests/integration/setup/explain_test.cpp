// explain against the real zcxsh: for each start in the table, the verdict explain gives must be
// what the installed zcxsh then does for the same user, configuration, terminal and parent.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "pty_driver.h"
#include "read_file.h"
#include "setup_harness.h"

namespace {

using setuptest::JsonMember;
using setuptest::RunSetup;

// The same probe is typed into, piped into or passed with -c to the real shell, and is also given
// to explain after -c, so both sides judge the same command; ProbeDigit reads the bracketed value
// back.
const char kProbe[] = "echo \"CXA=[$CX_AUDIT]\"";

// One row describes a start: what Prepare writes before it, how RealStart launches the shell, and
// what explain must answer for it.
struct StartCase {
    const char* name;
    const char* config;      // after "cxd.watch.check.frequency=0"
    bool daemon;             // cxd-dev answers
    bool terminal;           // else pipes
    const char* parent;      // launcher name for starts without a terminal
    bool command;            // "-c" start instead of a login
    bool zcxxLink;           // /bin/zcxx/bash present
    const char* userIgnore;  // content of /etc/zandrelpq/user.ignore, or null
    bool alwaysPermitted;    // the user is listed in /etc/zandrelpq/apu.lst
    bool noAutostart;        // the administrator's marker /var/zandrelcx/noautostart
    // One of "audit", "drop-out", "end" or "refuse", the only strings VerdictOf gives besides
    // "unknown".
    const char* verdict;
    // Expected "rule" member of explain's JSON; "" for rows that expect an empty rule, which here
    // are all audit verdicts.
    const char* rule;
    const char* realEvidence;  // what the real start shows; "" for an end without a word
};

// Lets gtest show a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

// The configuration most rows share: it sets the test user to audit_required.
const char kRequired[] = "nss.user.override.userlist=zcxtest:audit_required\n";

// Fields follow StartCase's order; for example NoTerminal has terminal false, parent "cron" and
// command true, and expects drop-out with rule no-terminal while the probe prints CXA=[0]. Each
// name becomes a test name at INSTANTIATE_TEST_SUITE_P, so names must be unique and use only
// letters, digits and underscores.
const StartCase kCases[] = {
    {"AuditRequiredLogin", kRequired, true, true, "", false, true, nullptr, false, false, "audit",
     "", "CXA=[1]"},
    {"NoAuditUserFromTheList", "nss.user.override.userlist=zcxtest:no_audit\n", true, true, "",
     false, true, nullptr, false, false, "drop-out", "user-not-audited", "CXA=[0]"},
    {"UserSkipList",
     "nss.user.override.userlist=zcxtest:audit_required\ncxsh.user.skiplist=zcxtest\n", true, true,
     "", true, true, nullptr, false, false, "drop-out", "user-not-audited", "CXA=[0]"},
    {"NoTerminal", kRequired, true, false, "cron", true, true, nullptr, false, false, "drop-out",
     "no-terminal", "CXA=[0]"},
    {"DropOutParent", "nss.user.override.userlist=zcxtest:audit_required\ncxsh.allinvoked=true\n",
     true, false, "sapstartsrv", true, true, nullptr, false, false, "drop-out",
     "parent-in-skip-list", "CXA=[0]"},
    {"SshdLoginWithoutTerminal", kRequired, true, false, "sshd", false, true, nullptr, false, false,
     "audit", "", "CXA=[1]"},
    {"DaemonDownBlockingUser", kRequired, false, true, "", false, true, nullptr, false, false,
     "end", "daemon-unreachable", ""},
    {"DaemonDownNonBlockingUser", "cxsh.reconnect.cxd.retry.count=0\n", false, true, "", false,
     true, "zcxtest:audit_if_possible\n", false, false, "drop-out", "daemon-away-may-continue",
     "CXA=[4]"},
    {"MissingZcxxLink", kRequired, true, true, "", false, false, nullptr, false, false, "refuse",
     "missing",
     "Corvix was run as -bash and determined that the real executable to run is /bin/bash, however "
     "/bin/zcxx/bash does not seem to exist"},
    {"AlwaysPermittedMissingZcxxLink", kRequired, true, false, "sshd", false, false, nullptr, true,
     false, "refuse", "missing", "<Corvix Emergency Prompt>"},
    {"StoppedByAdministratorDaemonAway",
     "nss.user.override.userlist=zcxtest:audit_required\ncxsh.reconnect.cxd.retry.count=0\n", false,
     false, "sshd", false, true, nullptr, false, true, "refuse", "daemon-away",
     "Corvix was unable to establish communication with the Corvix daemon."},
    {"StoppedByAdministratorDaemonAnswers", kRequired, true, false, "sshd", false, true, nullptr,
     false, true, "audit", "", "CXA=[1]"},
};

class ExplainAgrees : public setuptest::SetupTest, public ::testing::WithParamInterface<StartCase> {
  protected:
    // Writes everything a row asks for before explain or the real start run, so both see the same
    // host.
    void Prepare(const StartCase& c) {
        // The row's text follows this fixed first line, which is why StartCase::config is
        // described as coming after it.
        box->WriteConfig(std::string("cxd.watch.check.frequency=0\n") + c.config);
        if (c.zcxxLink) box->AddZcxxLink("/usr/bin/bash");
        if (c.userIgnore != nullptr) box->WriteFile("/etc/zandrelpq/user.ignore", c.userIgnore);
        if (c.noAutostart) {
            box->WriteFile("/var/zandrelcx/noautostart", "");
            box->AddZcxxLink("/usr/bin/sh");  // the start falls back to /bin/sh without asking
        }
        // A passwd-style line for zcxtest; its uid 4242 is the one the test expects explain to
        // report.
        if (c.alwaysPermitted)
            box->WriteFile("/etc/zandrelpq/apu.lst",
                           "zcxtest:x:4242:4242::/home/zcxtest:/bin/bash\n");
        // Without this call the daemon socket has no listener, for both explain and the real
        // start.
        if (c.daemon) StartDaemon();
    }
    // A login start is argv[0] "-bash" with no arguments; a command start carries the probe
    // itself, so nothing has to be typed.
    std::vector<std::string> Argv(const StartCase& c) {
        if (c.command) return {"bash", "-c", kProbe};
        return {"-bash"};
    }
    // The installed zcxsh started as the test user; returns everything it and its shell wrote.
    std::string RealStart(const StartCase& c, int* status) {
        if (c.terminal) {
            zcxtest::PtyOptions options =
                zcxtest::InstalledShellOnTerminal(box->DefaultUser(), Argv(c));
            const zcxtest::TestUser& user = box->DefaultUser();
            // Gives the shell a prompt the loop below can recognise; written as the test user's
            // own file before the session starts.
            box->WriteFile(user.home + "/.profile", "PS1='PROMPT> '\n", 0644, user.uid, user.gid);
            zcxtest::PtySession session(options);
            // Typed once the shell asks; a start that ends before is left alone.
            for (int wait = 0; !c.command && wait < 100; ++wait) {
                if (session.WaitFor("PROMPT> ", 200)) {
                    session.Type(std::string(kProbe) + "; exit\n");
                    break;
                }
                if (session.WaitExit(50) != -1) break;
            }
            // Drains the remaining output for up to 20 s before the exit status is collected.
            session.ReadUntilExit(20000);
            *status = session.WaitExit(5000);
            return session.Output();
        }
        // Without a terminal the shell runs through pipes under the row's parent name; a login
        // start reads the probe and "exit" from stdin, a command start gets empty stdin.
        zcxtest::RunOptions options;
        options.program = zcxtest::kInstalledShell;
        options.argv = Argv(c);
        options.env = zcxtest::LoginEnv(box->DefaultUser());
        options.parentName = c.parent;
        options.stdinText = c.command ? "" : std::string(kProbe) + "\nexit\n";
        const zcxtest::RunResult result = zcxtest::Run(options);
        *status = result.status;
        // Both streams are joined so a refusal message on either is found by VerdictOf and by the
        // realEvidence check.
        return result.out + result.err;
    }
    // The real shell's answer to the probe: the digit of CX_AUDIT, or 0 when it did not run.
    static char ProbeDigit(const std::string& output) {
        // Every occurrence is checked because text such as an echoed probe command also holds
        // "CXA=[", followed there by '$' instead of a digit. Only one digit directly followed by
        // ']' counts; "at + 6 < size" keeps the read of index at + 6 in range. Example: "CXA=[4]"
        // at 0 gives '4'.
        for (size_t at = output.find("CXA=["); at != std::string::npos;
             at = output.find("CXA=[", at + 1))
            if (at + 6 < output.size() && isdigit(static_cast<unsigned char>(output[at + 5])) &&
                output[at + 6] == ']')
                return output[at + 5];
        // The char 0, not '0', so "the probe never ran" stays apart from a CX_AUDIT of 0.
        return 0;
    }
    static std::string VerdictOf(const std::string& output, int status) {
        // Either refusal message decides the verdict, whatever probe output also appears.
        if (output.find("Corvix was run as") != std::string::npos ||
            output.find("Corvix was unable to establish communication") != std::string::npos)
            return "refuse";
        const char digit = ProbeDigit(output);
        if (digit == '1') return "audit";
        // Any other digit, such as the 0 and 4 in the rows, means the shell ran without auditing.
        if (digit != 0) return "drop-out";
        // With no probe answer only exit status 2 counts as "end"; "unknown" matches no verdict,
        // so that case fails.
        return status == 2 ? "end" : "unknown";
    }
    // Name of the test process from /proc/self/comm with its trailing newline removed; the test
    // passes it as explain's parent for terminal starts.
    static std::string OwnName() {
        std::string name = zcxtest::ReadFile("/proc/self/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
};

TEST_P(ExplainAgrees, WithTheRealStart) {
    const StartCase& c = GetParam();
    Prepare(c);
    // --parent, --no-tty and -c mirror what RealStart will do, so explain judges the same start.
    std::vector<std::string> args = {"explain", "zcxtest", "--json", "--parent",
                                     c.terminal ? OwnName() : c.parent};
    if (!c.terminal) args.push_back("--no-tty");
    if (c.command) args.insert(args.end(), {"-c", kProbe});
    const zcxtest::RunResult explained = RunSetup(args);
    // ASSERT stops the case here, since the JSON checks below would be meaningless after a failed
    // explain.
    ASSERT_EQ(explained.status, 0) << explained.err;
    EXPECT_EQ(JsonMember(explained.out, "verdict"), c.verdict) << explained.out;
    EXPECT_EQ(JsonMember(explained.out, "rule"), c.rule) << explained.out;
    EXPECT_EQ(JsonMember(explained.out, "user"), "zcxtest");
    EXPECT_EQ(JsonMember(explained.out, "uid"), "4242");

    int status = -1;
    const std::string real = RealStart(c, &status);
    EXPECT_EQ(VerdictOf(real, status), JsonMember(explained.out, "verdict")) << real;
    // For rows whose evidence is "", find returns 0, so this check always passes.
    EXPECT_NE(real.find(c.realEvidence), std::string::npos) << real;
    const std::string exitStatus = JsonMember(explained.out, "exit_status");
    // "null" means explain states no exit status, so only a stated one must equal the real status
    // written in decimal.
    if (exitStatus != "null") {
        EXPECT_EQ(std::to_string(status), exitStatus) << real;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExplainAgrees, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             // Each row's name becomes the test's name suffix.
                             return info.param.name;
                         });

// The explanation names where the level came from, the lists and the real shell.
using ExplainText = setuptest::SetupTest;

TEST_F(ExplainText, TellsTheLevelListsAndRealShell) {
    box->WriteConfig(std::string("cxd.watch.check.frequency=0\n") + kRequired);
    box->AddZcxxLink("/usr/bin/bash");
    StartDaemon();
    const zcxtest::RunResult json = RunSetup({"explain", "zcxtest", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(JsonMember(json.out, "audit_level"), "2");
    EXPECT_EQ(JsonMember(json.out, "audit_level_name"), "audit_required");
    EXPECT_EQ(JsonMember(json.out, "real_shell"), "/bin/bash");
    EXPECT_EQ(JsonMember(json.out, "always_allowed"), "false");
    EXPECT_EQ(JsonMember(json.out, "always_permitted"), "false");
    EXPECT_EQ(JsonMember(json.out, "blocking"), "true");
    EXPECT_EQ(JsonMember(json.out, "daemon"), "available");
    EXPECT_EQ(JsonMember(json.out, "user_skip_list"), "false");
    EXPECT_EQ(JsonMember(json.out, "parent_skip_list"), "false");
    // A sapstartsrv parent and an scp command without a terminal match both skip lists, yet the
    // reported rule is no-terminal.
    const zcxtest::RunResult copy = RunSetup({"explain", "zcxtest", "--json", "--no-tty",
                                              "--parent", "sapstartsrv", "-c", "scp -t /tmp"});
    EXPECT_EQ(JsonMember(copy.out, "parent_skip_list"), "true") << copy.out;
    EXPECT_EQ(JsonMember(copy.out, "command_skip_list"), "true");
    EXPECT_EQ(JsonMember(copy.out, "rule"), "no-terminal");
    // Without root the user's identity cannot be taken, and the answer says so.
    const zcxtest::RunResult asOther = RunSetup({"explain", "root", "--json"}, true);
    EXPECT_EQ(asOther.status, 0) << asOther.err;
    EXPECT_NE(JsonMember(asOther.out, "note").find("Evaluated with your own rights"),
              std::string::npos)
        << asOther.out;
    // Without --json the same answer comes as sentences.
    const zcxtest::RunResult text = RunSetup({"explain", "zcxtest"});
    EXPECT_NE(text.out.find("Verdict: audit."), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Audit level 2 (audit_required)"), std::string::npos);
    // An unknown user ends with status 1 and a message on stderr.
    const zcxtest::RunResult unknown = RunSetup({"explain", "nobody-here"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("There is no user nobody-here"), std::string::npos);
}

}  // namespace
