// Deriving the real shell, called in-process inside the sandbox (the test process is root in its
// own mount namespace, so it can lay out links and copies of the installed program).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "real_shell.h"
#include "sandbox.h"
#include "session_state.h"

namespace {

// The installed program: target of every link and source of every copy below.
const char kInstalled[] = "/usr/share/zandrelpq/bin/zcxsh";

class Derive : public zcxtest::SandboxTest {
protected:
    // SetUp saves PATH for TearDown, clears SHELL, resets the session's properties and user name,
    // and takes stdin from /dev/null so the "Press Enter" wait returns at once.
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        savedPath_ = getenv("PATH") ? getenv("PATH") : "";
        unsetenv("SHELL");
        gSession.props = nullptr;
        gSession.userName = "zcxtest";
        ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);  // the login case waits for Enter
    }
    void TearDown() override {
        // Only PATH is restored; tests that set SHELL leave it set.
        setenv("PATH", savedPath_.c_str(), 1);
        zcxtest::SandboxTest::TearDown();
    }
    void Copy(const std::string& from, const std::string& to) {
        // Paths go to the shell unquoted, so they must contain no blanks.
        std::string cmd = "cp " + from + " " + to;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string savedPath_;
};

TEST_F(Derive, HardLinkToInstalledProgramUsesTheCxauditShell) {
    // The real bash is kept as bash.cxaudit, then bash is replaced by a hard link to the installed
    // program; both the plain and the login ("-") names give the .cxaudit shell under the /bin
    // spelling asked for.
    Copy("/usr/bin/bash", "/usr/bin/bash.cxaudit");
    ASSERT_EQ(unlink("/usr/bin/bash"), 0);
    ASSERT_EQ(link(kInstalled, "/usr/bin/bash"), 0);
    EXPECT_TRUE(IsCxshLinkOrCopy("/bin/bash"));
    EXPECT_EQ(DeriveRealExecutable("/bin/bash"), "/bin/bash.cxaudit");
    EXPECT_EQ(DeriveRealExecutable("-/bin/bash"), "/bin/bash.cxaudit");
}

TEST_F(Derive, CopyOfInstalledProgramIsRecognisedByContent) {
    // A copy counts by its content; an unrelated program and a missing path do not count.
    Copy(kInstalled, "/usr/bin/zsh-copy");
    EXPECT_TRUE(IsCxshLinkOrCopy("/usr/bin/zsh-copy"));
    EXPECT_FALSE(IsCxshLinkOrCopy("/usr/bin/bash"));
    EXPECT_FALSE(IsCxshLinkOrCopy("/nonexistent/shell"));
}

TEST_F(Derive, SymbolicLinkChainIsFollowedToTheCxauditShell) {
    // Chain: /usr/bin/bash leads to /bin/bash2, then to zcxsh-link (resolved in its own
    // directory), then to the installed program; the .cxaudit next to bash2 is the one chosen.
    ASSERT_EQ(unlink("/usr/bin/bash"), 0);
    ASSERT_EQ(symlink("/bin/bash2", "/usr/bin/bash"), 0);
    ASSERT_EQ(symlink("zcxsh-link", "/usr/bin/bash2"), 0);  // relative step
    ASSERT_EQ(symlink(kInstalled, "/usr/bin/zcxsh-link"), 0);
    box->WriteFile("/usr/bin/bash2.cxaudit", "#!/bin/sh\n", 0755);
    EXPECT_EQ(DeriveRealExecutable("/bin/bash"), "/bin/bash2.cxaudit");
}

TEST_F(Derive, LinkWithoutAnyCxauditShellFallsBack) {
    // A link with no .cxaudit beside it gives the emergency shell and exactly this one message on
    // stderr.
    ASSERT_EQ(symlink(kInstalled, "/usr/bin/lonely"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DeriveRealExecutable("/usr/bin/lonely"), "/bin/cx.emergency.shell");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Corvix was unable to determine an appropriate executable based on the name /usr/bin/lonely. "
              "Corvix allows you to use fallback shell: /bin/cx.emergency.shell.\n");
}

TEST_F(Derive, StartedUnderOwnNameUsesShellVariable) {
    // Under its own name zcxsh takes SHELL; when SHELL names zcxsh itself, the fallback is used
    // instead.
    setenv("SHELL", "/bin/ksh", 1);
    EXPECT_EQ(DeriveRealExecutable("zcxsh"), "/bin/ksh");
    EXPECT_EQ(DeriveRealExecutable("/usr/share/zandrelpq/bin/zcxsh"), "/bin/ksh");
    setenv("SHELL", "/usr/share/zandrelpq/bin/zcxsh", 1);  // recursive: fallback
    EXPECT_EQ(DeriveRealExecutable("-/usr/share/zandrelpq/bin/zcxsh"), "/bin/cx.emergency.shell");
}

TEST_F(Derive, SuUsesTheEffectiveUsersShell) {
    // The fixture /etc/passwd gives root /bin/bash.
    EXPECT_EQ(DeriveRealExecutable("-su"), "/bin/bash");
}

TEST_F(Derive, BareNameIsSearchedOnPathWithBlanksTrimmed) {
    // Blank and empty PATH entries are trimmed or skipped, and the missing directory is passed
    // over, until /usr/bin holds bash.
    setenv("PATH", "   :/nonexistent:  /usr/bin  ", 1);
    EXPECT_EQ(DeriveRealExecutable("bash"), "/usr/bin/bash");
    EXPECT_EQ(DeriveRealExecutable("-bash"), "/usr/bin/bash");
}

TEST_F(Derive, BareNameNotFoundGivesFallbackOrNothingForLogin) {
    // A name not found gives the fallback, but the login form ("-" first) gives an empty string,
    // asks for Enter (answered by /dev/null) and says no login shell is possible.
    setenv("PATH", "/nonexistent", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DeriveRealExecutable("nosuchshell"), "/bin/cx.emergency.shell");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Corvix allows you to use fallback shell"),
              std::string::npos);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(DeriveRealExecutable("-nosuchshell"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Press Enter to continue...\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Corvix was unable to determine an appropriate executable based on the name -nosuchshell. "
              "You cannot get a shell for login.\n");
}

TEST_F(Derive, BareNameFromTheAuditedListWhenItIsALink) {
    // PATH cannot find the name, so it is found through audited.lst, whose entry is a link to the
    // installed program with a .cxaudit beside it.
    setenv("PATH", "/nonexistent", 1);
    ASSERT_EQ(symlink(kInstalled, "/usr/bin/cxtestsh"), 0);
    box->WriteFile("/usr/bin/cxtestsh.cxaudit", "#!/bin/sh\n", 0755);
    box->WriteFile("/var/zandrelcx/audited.lst", "/usr/bin/cxtestsh\n");
    EXPECT_EQ(DeriveRealExecutable("cxtestsh"), "/usr/bin/cxtestsh.cxaudit");
}

}  // namespace
