// Fatal notices and the emergency prompt, seen from outside the program.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

// Shared opening of the notice for a start named "-zcxsh" when /bin/zcxx/sh is absent. The user
// and root tests each check that standard error begins with this text plus their own next
// sentence, which follows the trailing space directly.
const char kMissingLinkNotice[] =
    "Corvix was run as -zcxsh and determined that the real executable to run is /bin/sh, however "
    "/bin/zcxx/sh does not seem to exist, or the current user does not have appropriate execute "
    "permissions to start it. ";

// Start never adds a zcxx link, so any run through it reaches the missing-link notice. The nesting
// tests install the link themselves.
class FatalNotices : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        // A skipped sandbox leaves box unusable, so nothing is written after that check.
        if (IsSkipped()) return;
        // Same marker as in the other suites: auditing is stopped, so the daemon takes no part in
        // these starts.
        box->WriteFile("/var/zandrelcx/noautostart", "");
    }
    // With asRoot the login environment is root's (uid 0, /root, /bin/bash) and the run keeps its
    // identity; otherwise it runs as the sandbox's default user. The input text is fed to standard
    // input.
    zcxtest::RunResult Start(bool asRoot, const std::string& input = "",
                             std::map<std::string, std::string> extraEnv = {}) {
        zcxtest::RunOptions options;
        options.argv = {"-zcxsh"};
        options.asUser = !asRoot;
        options.env = zcxtest::LoginEnv(asRoot ? zcxtest::TestUser{"root", 0, 0, "/root", "/bin/bash"}
                                               : box->DefaultUser());
        // Applied after LoginEnv, so an extra entry replaces a login variable of the same name.
        for (auto& [k, v] : extraEnv) options.env[k] = v;
        options.stdinText = input;
        return zcxtest::Run(options);
    }
};

TEST_F(FatalNotices, MissingLinkEndsAnOrdinaryUserWithStatus1) {
    auto r = Start(false);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 only matches at the start, so this checks for a prefix, not a
    // substring anywhere.
    EXPECT_EQ(r.err.rfind(std::string(kMissingLinkNotice) + "Please contact your administrator", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("modify the execute permissions on /bin/sh, or to manually disable auditing."),
              std::string::npos);
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "l\n");  // ends with the second backup location
    EXPECT_EQ(r.out, "");
}

// The surrounding spaces do not stop "exit" from being recognised, while "exit now" in the
// parameter cases is run as a command.
TEST_F(FatalNotices, RootGetsTheEmergencyPrompt) {
    auto r = Start(true, "  exit  \n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind(std::string(kMissingLinkNotice) + "Corvix will now provide an emergency prompt.", 0), 0u)
        << r.err;
    // No second prompt follows the first, so the one input line ended the prompt.
    EXPECT_EQ(r.out, "\n\nType 'exit' to exit\n<Corvix Emergency Prompt># ");
}

struct PromptCase {
    const char* input;
    const char* expectedOut;  // after the banner
};

class EmergencyPrompt : public FatalNotices, public ::testing::WithParamInterface<PromptCase> {};

// Each case expects status 0, even when the typed command fails, because the prompt itself ends at
// "exit" or at end of input.
TEST_P(EmergencyPrompt, RunsCommandsWithoutAShell) {
    auto r = Start(true, GetParam().input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("\n\nType 'exit' to exit\n<Corvix Emergency Prompt># ") + GetParam().expectedOut);
}

// An empty line reports error 0. "echo one   two" shows that the runs of spaces are collapsed when
// the words are passed to echo. A failed line leaves the prompt waiting for more, and end of input
// then ends it with status 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, EmergencyPrompt,
    ::testing::Values(
        PromptCase{"", ""},  // end of input
        PromptCase{"exit now\n",
                   "unable to execute: exit now Error: 2 (No such file or directory)\n<Corvix Emergency Prompt># "},
        PromptCase{"ls\\ -l\n",
                   "unable to execute: ls\\ -l Error: 2 (No such file or directory)\n<Corvix Emergency Prompt># "},
        PromptCase{"\n", "unable to execute:  Error: 0 (Success)\n<Corvix Emergency Prompt># "},
        PromptCase{"echo one   two\nexit\n", "one two\n<Corvix Emergency Prompt># "}));

class NestingDepth : public FatalNotices, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

// With a limit of 5, an inherited 5 passes and 6 fails, and the notice names 6. So the inherited
// value itself is held against the limit, not the value after the start adds one.
TEST_P(NestingDepth, LimitPassesAndOneAboveFails) {
    box->AddZcxxLink("/bin/sh");
    box->WriteConfig("cxsh.maxExecDepth: 5\n");
    zcxtest::RunOptions options;
    options.argv = {"zcxsh", "-c", "echo ran"};
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.env["CX_CXSH_DEPTH"] = GetParam().first;
    auto r = zcxtest::Run(options);
    if (GetParam().second) {
        EXPECT_EQ(r.out, "ran\n");
        EXPECT_EQ(r.status, 0);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("has caused a nested execution of the Corvix shell 6 levels deep."), std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, NestingDepth,
                         ::testing::Values(std::make_pair("5", true), std::make_pair("6", false)));

// The login's environment chooses the variables: a limit written as a reference stays that text,
// which reads as the number 0, so a LIMIT of the caller's cannot raise it.
TEST_F(FatalNotices, NestingLimitNamedByAVariableIgnoresTheEnvironment) {
    box->AddZcxxLink("/bin/sh");
    // "$LIMIT" is not expanded and reads as 0, so an inherited depth of 1 already exceeds it.
    // Expanded, the 99 below would have let the run through.
    box->WriteConfig("cxsh.maxExecDepth: $LIMIT\n");
    zcxtest::RunOptions options;
    options.argv = {"zcxsh", "-c", "echo ran"};
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.env["LIMIT"] = "99";
    options.env["CX_CXSH_DEPTH"] = "1";
    auto r = zcxtest::Run(options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has caused a nested execution of the Corvix shell 1 levels deep."),
              std::string::npos)
        << r.err;
}

}  // namespace
