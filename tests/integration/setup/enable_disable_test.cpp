// enable and disable of /bin/bash at the real paths: audited logins through the link recorded by
// cxd-dev and running the real bash, drop-outs still running it, users of the reference copy and
// local-lookup users unaffected, the diversion, an upgrade, the exact restore, and starts racing
// the switch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "pty_driver.h"
#include "read_file.h"
#include "setup_harness.h"
#include "syslog_text.h"

namespace {

using setuptest::RunSetup;

constexpr int kWaitMs = 15000;
const char kProbe[] = "echo \"[$CX_AUDIT] [$(readlink /proc/$$/exe)] [${BASH_VERSION:+bash}]\"";

class EnabledBash : public setuptest::SetupTest {
  protected:
    void SetUp() override {
        setuptest::SetupTest::SetUp();
        if (IsSkipped()) return;
        box->WriteConfig(
            "log=DEBUG\ncxd.watch.check.frequency=0\nnss.user.override.userlist=zcxtest:audit_"
            "required\n");
        // A file of the overlay's lower layer reports its lower identity until a hard link copies
        // it up, so the test gives /usr/bin/bash one of the upper layer first: the identity that
        // disable must give back is then the file's own.
        ASSERT_EQ(
            setuptest::RunAsRoot({"/bin/cp", "-p", "/usr/bin/bash", "/usr/bin/bash.upper"}).status,
            0);
        ASSERT_EQ(rename("/usr/bin/bash.upper", "/usr/bin/bash"), 0);
        original_ = setuptest::Identify("/usr/bin/bash");
        ASSERT_EQ(RunSetup({"install"}).status, 0);
        const zcxtest::RunResult enabled = RunSetup({"enable", "/bin/bash"});
        ASSERT_EQ(enabled.status, 0) << enabled.out << enabled.err;
    }
    static setuptest::FileIdentity Identify(const std::string& path) {
        return setuptest::Identify(path);
    }
    // Another user of the sandbox, with its own group and home.
    zcxtest::TestUser AddTestUser(const std::string& name, uid_t id, const std::string& shell) {
        zcxtest::TestUser user;
        user.name = name;
        user.uid = id;
        user.gid = id;
        user.home = "/home/" + name;
        user.shell = shell;
        box->AddUser(user);
        return user;
    }

    // A login of user on a terminal through program, typing `command` at the shell's prompt.
    std::string LoginOutput(const zcxtest::TestUser& user, const std::string& program,
                            const std::string& argv0, const std::string& command = kProbe) {
        zcxtest::PtyOptions options;
        options.program = program;
        options.argv = {argv0};
        options.env = zcxtest::LoginEnv(user);
        options.asUser = true;
        options.user = user;
        box->WriteFile(user.home + "/.profile", "PS1='PROMPT> '\n", 0644, user.uid, user.gid);
        zcxtest::PtySession session(options);
        // Typed only once the shell asks: what comes earlier may be dropped when the terminal
        // changes hands.
        EXPECT_TRUE(session.WaitFor("PROMPT> ", kWaitMs)) << session.Output();
        session.Type(command + "; exit\n");
        session.ReadUntilExit(kWaitMs);
        EXPECT_EQ(session.WaitExit(5000), 0) << session.Output();
        return session.Output();
    }
    setuptest::FileIdentity original_;
};

TEST_F(EnabledBash, LoginThroughTheLinkIsAuditedAndRunsTheRealBash) {
    StartDaemon();
    const std::string output = LoginOutput(box->DefaultUser(), "/bin/bash", "-bash");
    EXPECT_NE(output.find("[1] [/usr/bin/bash.cxaudit] [bash]"), std::string::npos) << output;
    const std::vector<std::string> records = daemon_.SessionFiles();
    ASSERT_EQ(records.size(), 1u);
    const std::string record = zcxtest::ReadFile(records[0]);
    EXPECT_NE(record.find("kind=start"), std::string::npos);
    EXPECT_NE(record.find("data=\"-/bin/bash.cxaudit \""), std::string::npos) << record;
    EXPECT_NE(record.find("kind=end"), std::string::npos) << record;
}

// A program starting "bash -c" without a terminal: zcxsh drops out and the real bash runs.
TEST_F(EnabledBash, CommandStartedByAProgramDropsOutToTheRealBash) {
    StartDaemon();
    zcxtest::RunOptions options;
    options.program = "/bin/bash";
    options.argv = {"bash", "-c", kProbe};
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.parentName = "cron";
    const zcxtest::RunResult result = zcxtest::Run(options);
    EXPECT_EQ(result.out, "[0] [/usr/bin/bash.cxaudit] [bash]\n") << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(daemon_.SessionFiles().empty());
}

// A user whose login shell is the reference copy, with /bin/bash as preferred shell from the
// daemon: still audited, now running the real program behind the link.
TEST_F(EnabledBash, UserOfTheReferenceCopyIsUnaffected) {
    const zcxtest::TestUser user = AddTestUser("zcxref", 4444, zcxtest::kInstalledShell);
    box->WriteConfig(
        "cxd.watch.check.frequency=0\nnss.user.override.userlist=zcxref:audit_required\n");
    StartDaemon(zcxtest::PasswdAnswer(user, "/bin/bash"));
    const std::string output = LoginOutput(user, zcxtest::kInstalledShell, "-zcxsh");
    EXPECT_NE(output.find("[1] [/usr/bin/bash.cxaudit] [bash]"), std::string::npos) << output;
    EXPECT_EQ(daemon_.SessionFiles().size(), 1u);
}

// A user the daemon is not asked about (no audit): the local password file names /bin/bash, the
// link; zcxsh takes the real program beside it instead of ending in the "self" notice.
TEST_F(EnabledBash, LocalLookupUserGetsTheRealProgramBehindTheLink) {
    StartDaemon();
    const zcxtest::TestUser local = AddTestUser("zcxlocal", 4343, "/bin/bash");
    box->WriteConfig(
        "log=DEBUG\ncxd.watch.check.frequency=0\nnss.user.override.userlist=zcxlocal:no_audit\n");
    const std::string output = LoginOutput(local, "/bin/bash", "-bash");
    EXPECT_NE(output.find("[0] [/usr/bin/bash.cxaudit] [bash]"), std::string::npos) << output;
    EXPECT_EQ(output.find("infinite loop"), std::string::npos) << output;
    EXPECT_NE(zcxtest::SyslogText(*box, 200).find("The shell /bin/bash is a link to or a copy of "
                                                  "zcxsh; its real program is /bin/bash.cxaudit."),
              std::string::npos);
}

// /bin/rbash links to bash, so it reaches zcxsh too: its users get the real program under the
// name rbash, a restricted bash, and disable takes that back as well.
TEST_F(EnabledBash, LinkedShellKeepsItsOwnName) {
    const zcxtest::TestUser user = AddTestUser("zcxrbash", 4545, "/bin/rbash");
    box->WriteConfig(
        "cxd.watch.check.frequency=0\nnss.user.override.userlist=zcxrbash:audit_required\n");
    StartDaemon(zcxtest::PasswdAnswer(user, "/bin/rbash"));
    const std::string output =
        LoginOutput(user, "/bin/rbash", "-rbash",
                    "shopt -q restricted_shell && echo \"[$CX_AUDIT] restricted\"");
    EXPECT_NE(output.find("[1] restricted"), std::string::npos) << output;
    EXPECT_EQ(daemon_.SessionFiles().size(), 1u);
    ASSERT_EQ(RunSetup({"disable", "/bin/bash"}).status, 0);
    EXPECT_FALSE(setuptest::Exists("/usr/bin/rbash.cxaudit"));
    EXPECT_FALSE(setuptest::Exists("/usr/bin/zcxx"));
}

TEST_F(EnabledBash, DiversionIsRegisteredAndRemoved) {
    const zcxtest::RunResult listed =
        setuptest::RunAsRoot({"/usr/bin/dpkg-divert", "--list", "/bin/bash"});
    EXPECT_NE(listed.out.find("local diversion of /bin/bash to /bin/bash.cxaudit"),
              std::string::npos)
        << listed.out;
    ASSERT_EQ(RunSetup({"disable", "/bin/bash"}).status, 0);
    EXPECT_EQ(setuptest::RunAsRoot({"/usr/bin/dpkg-divert", "--list", "/bin/bash"}).out, "");
}

// A package upgrade writes the new program to the diverted name: the shell stays a link and its
// logins stay audited, now running the new program.
TEST_F(EnabledBash, UpgradeThroughTheDiversionKeepsTheShellAudited) {
    StartDaemon();
    const zcxtest::RunResult truename =
        setuptest::RunAsRoot({"/usr/bin/dpkg-divert", "--truename", "/bin/bash"});
    ASSERT_EQ(truename.out, "/bin/bash.cxaudit\n");
    // As the package manager unpacks: the new file beside, renamed over the diverted name.
    ASSERT_EQ(
        setuptest::RunAsRoot({"/bin/cp", "/usr/bin/dash", "/usr/bin/bash.cxaudit.dpkg-new"}).status,
        0);
    ASSERT_EQ(rename("/usr/bin/bash.cxaudit.dpkg-new", "/usr/bin/bash.cxaudit"), 0);
    const std::string output = LoginOutput(box->DefaultUser(), "/bin/bash", "-bash");
    EXPECT_NE(output.find("[1] [/usr/bin/bash.cxaudit] []"), std::string::npos) << output;
    EXPECT_EQ(daemon_.SessionFiles().size(), 1u);
    const zcxtest::RunResult status = RunSetup({"status", "--json"});
    EXPECT_NE(status.out.find("{\"path\":\"/bin/bash\",\"state\":\"audited\""), std::string::npos)
        << status.out;
}

TEST_F(EnabledBash, DisableRestoresTheVeryFile) {
    ASSERT_FALSE(Identify("/usr/bin/bash") == original_);  // a link now
    const zcxtest::RunResult disabled = RunSetup({"disable", "/bin/bash"});
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    EXPECT_EQ(Identify("/usr/bin/bash").Text(), original_.Text());
    EXPECT_FALSE(setuptest::Exists("/usr/bin/bash.cxaudit"));
    EXPECT_FALSE(setuptest::Exists("/usr/bin/zcxx/bash.cxaudit"));
    EXPECT_FALSE(setuptest::Exists("/usr/bin/zcxx"));
    EXPECT_EQ(zcxtest::ReadFile("/var/zandrelcx/audited.lst"), "");
    const zcxtest::RunResult bash =
        setuptest::RunAsRoot({"/bin/bash", "-c", "echo ${BASH_VERSION:+bash}"});
    EXPECT_EQ(bash.out, "bash\n");
    // Repeating it changes nothing and says so.
    const zcxtest::RunResult again = RunSetup({"disable", "/bin/bash"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("not audited"), std::string::npos);
    EXPECT_EQ(Identify("/usr/bin/bash").Text(), original_.Text());
}

// Maintainer scripts disable every enabled shell of status, in its order: /usr/bin/bash (the same
// directory entry on a merged /usr) may come first, and the reference copy is not disabled.
TEST_F(EnabledBash, DisablingEveryEnabledShellRestoresTheHost) {
    const zcxtest::RunResult status = RunSetup({"status", "--json"});
    EXPECT_NE(
        status.out.find(
            "{\"path\":\"/usr/bin/bash\",\"state\":\"audited\",\"problem\":\"\",\"enabled\":true"),
        std::string::npos)
        << status.out;
    EXPECT_NE(
        status.out.find(
            "{\"path\":\"/usr/share/zandrelpq/bin/zcxsh\",\"state\":\"audited\",\"problem\":\"\","
            "\"enabled\":false"),
        std::string::npos);
    for (const char* shell :
         {"/usr/bin/bash", "/bin/bash", "/usr/bin/rbash", "/bin/rbash", zcxtest::kInstalledShell}) {
        const zcxtest::RunResult disabled = RunSetup({"disable", shell});
        EXPECT_EQ(disabled.status, 0) << shell << ": " << disabled.err;
    }
    EXPECT_EQ(Identify("/usr/bin/bash").Text(), original_.Text());
    EXPECT_EQ(setuptest::RunAsRoot({"/usr/bin/dpkg-divert", "--list", "*.cxaudit"}).out, "");
    EXPECT_FALSE(setuptest::Exists("/usr/bin/bash.cxaudit"));
    EXPECT_FALSE(setuptest::Exists("/usr/bin/rbash.cxaudit"));
    EXPECT_FALSE(setuptest::Exists("/usr/bin/zcxx"));
    const zcxtest::RunResult after = RunSetup({"status", "--json"});
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_EQ(after.out.find("\"enabled\":true"), std::string::npos) << after.out;
}

// Starts of /bin/bash as fast as they come while the shell is switched back and forth: every one
// of them runs a working program.
TEST_F(EnabledBash, StartsRacingEnableAndDisableNeverFail) {
    StartDaemon();
    box->WriteConfig("cxd.watch.check.frequency=0\nnss.user.override.userlist=root:no_audit\n");
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0}, failures{0};
    std::thread starter([&] {
        while (!stop) {
            const pid_t pid = fork();
            if (pid == 0) {
                char* const argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"),
                                      const_cast<char*>("true"), nullptr};
                char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
                const int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                execve(argv[0], argv, env);
                _exit(126);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            ++runs;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
    });
    int switches = 0;
    for (int round = 0; round < 3; ++round) {
        const int before = runs;
        switches += RunSetup({"disable", "/bin/bash"}).status == 0;
        switches += RunSetup({"enable", "/bin/bash"}).status == 0;
        // Starts happened in this round (bounded, so a hung start fails the test instead).
        for (int wait = 0; wait < 30000 && runs < before + 5; ++wait) usleep(1000);
    }
    stop = true;
    starter.join();
    EXPECT_EQ(switches, 6);
    EXPECT_GT(runs, 15);
    EXPECT_EQ(failures, 0) << "of " << runs << " starts";
}

TEST_F(EnabledBash, NameServiceCacheIsFlushedWhenNscdRuns) {
    if (access("/usr/sbin/nscd", X_OK) != 0) GTEST_SKIP() << "nscd is not installed";
    ASSERT_EQ(
        setuptest::RunAsRoot({"/bin/sh", "-c", "/usr/sbin/nscd </dev/null >/dev/null 2>&1"}).status,
        0);
    std::string pid;
    for (int i = 0; i < 500 && (pid = zcxtest::ReadFile("/var/run/nscd/nscd.pid")).empty(); ++i)
        usleep(10000);
    ASSERT_FALSE(pid.empty());
    const zcxtest::RunResult disabled = RunSetup({"disable", "/bin/bash"});
    kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    EXPECT_EQ(disabled.status, 0) << disabled.err;
    EXPECT_NE(disabled.out.find("The name-service cache (nscd) was flushed"), std::string::npos)
        << disabled.out;
}

struct Refusal {
    const char* name;
    const char* shell;
    void (*prepare)(zcxtest::Sandbox& box);
    const char* sentence;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class EnableRefusal : public setuptest::SetupTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EnableRefusal, ChangesNothing) {
    ASSERT_EQ(RunSetup({"install"}).status, 0);
    GetParam().prepare(*box);
    const std::string shell = GetParam().shell;
    const setuptest::FileIdentity before = setuptest::Identify(shell);
    const bool realBefore = setuptest::Exists(shell + ".cxaudit");
    const std::string diversions = setuptest::RunAsRoot({"/usr/bin/dpkg-divert", "--list"}).out;
    const zcxtest::RunResult result = RunSetup({"enable", shell});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(GetParam().sentence), std::string::npos) << result.err;
    EXPECT_TRUE(setuptest::Identify(shell) == before);
    EXPECT_EQ(setuptest::Exists(shell + ".cxaudit"), realBefore);
    EXPECT_EQ(setuptest::RunAsRoot({"/usr/bin/dpkg-divert", "--list"}).out, diversions);
}

const Refusal kRefusals[] = {
    {"SymbolicLink", "/bin/sh", [](zcxtest::Sandbox&) {}, "is not an executable regular file"},
    {"NotExecutable", "/etc/passwd", [](zcxtest::Sandbox&) {}, "is not an executable regular file"},
    {"Missing", "/usr/bin/no-such-shell", [](zcxtest::Sandbox&) {}, "does not exist"},
    {"AlreadyAudited", "/usr/bin/dash",
     [](zcxtest::Sandbox&) {
         ASSERT_EQ(RunSetup({"enable", "/usr/bin/dash"}).status, 0);
     },
     "is already audited"},
    {"RealProgramLeftOver", "/usr/bin/dash",
     [](zcxtest::Sandbox& box) { box.WriteFile("/usr/bin/dash.cxaudit", "#!/bin/sh\n", 0755); },
     "exists already"},
    {"ReferenceCopyMissing", "/usr/bin/dash",
     [](zcxtest::Sandbox&) { ASSERT_EQ(unlink(zcxtest::kInstalledShell), 0); }, "reference copy"},
    {"InsideLinkDirectory", "/usr/bin/zcxx/dash",
     [](zcxtest::Sandbox& box) { box.AddZcxxLink("/usr/bin/dash"); }, "link directory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EnableRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return info.param.name;
                         });

TEST_F(EnabledBash, OrdinaryUserCannotChangeAnything) {
    const setuptest::FileIdentity before = Identify("/usr/bin/bash");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"disable", "/bin/bash"},
                                                 {"enable", "/usr/bin/dash"},
                                                 {"install"},
                                                 {"config", "set", "cxsh.maxExecDepth", "10"}}) {
        const zcxtest::RunResult result = RunSetup(args, true);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_NE(result.err.find("must be run as root; nothing was changed."), std::string::npos)
            << result.err;
    }
    EXPECT_TRUE(Identify("/usr/bin/bash") == before);
    EXPECT_FALSE(setuptest::Exists("/usr/bin/dash.cxaudit"));
}

TEST(SetupUsage, WrongCommandLinesChangeNothingAndExit2) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"frobnicate"},
        {"enable"},
        {"enable", "bash"},
        {"enable", "/bin/a", "/bin/b"},
        {"disable"},
        {"disable", "/bin/bash\n/bin/sh"},
        {"status", "--yaml"},
        {"explain"},
        {"explain", "root", "--parent"},
        {"config"},
        {"config", "set", "log"},
        {"config", "frob"},
        {"install", "now"},
    };
    for (const std::vector<std::string>& args : lines) {
        const zcxtest::RunResult result = RunSetup(args, true);
        EXPECT_EQ(result.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Usage: zcxsh-setup"), std::string::npos);
    }
}

}  // namespace
