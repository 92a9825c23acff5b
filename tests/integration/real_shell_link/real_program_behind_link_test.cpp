// The preferred shell the daemon names may be a shell put under audit by the link method: a link
// to zcxsh (or a copy of it) with the real program beside it under the real extension. zcxsh then
// runs that real program, under the shell's own name; in every other case the shell is used as
// named and the usual checks apply.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "read_file.h"
#include "sandbox.h"

namespace {

const char kShell[] = "/usr/bin/zcxtestsh";

struct LinkCase {
    const char* name;
    const char* shellKind;  // "link" to zcxsh, "copy" of zcxsh, or "plain" (a copy of dash)
    bool realBeside;        // a real program at the shell's path followed by ".cxaudit"
    const char* expectedOut;
    const char* expectedErr;  // a part of standard error, "" for none
    int status;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class PreferredShellBehindLink : public zcxtest::SandboxTest,
                                 public ::testing::WithParamInterface<LinkCase> {
  protected:
    void TearDown() override {
        daemon_.Stop();
        zcxtest::SandboxTest::TearDown();
    }
    CxdDevRunner daemon_;
};

TEST_P(PreferredShellBehindLink, RunsTheRealProgramOnlyBehindALink) {
    const LinkCase& c = GetParam();
    const std::string dash = zcxtest::ReadFile("/usr/bin/dash");
    const std::string kind = c.shellKind;
    if (kind == "link") {
        ASSERT_EQ(symlink(zcxtest::kInstalledShell, kShell), 0);
    } else {
        box->WriteFile(kShell, kind == "copy" ? zcxtest::ReadFile(zcxtest::kInstalledShell) : dash,
                       0755);
        box->AddZcxxLink(kShell);
    }
    if (c.realBeside) {
        // Beside a plain shell this is some other program, which must not be run in its place.
        box->WriteFile(std::string(kShell) + ".cxaudit",
                       kind == "plain" ? "#!/bin/sh\necho wrong program\n" : dash, 0755);
        box->AddZcxxLink(std::string(kShell) + ".cxaudit");
    }
    box->WriteConfig(
        "cxd.watch.check.frequency=0\nnss.user.override.userlist=zcxtest:audit_required\n");
    daemon_.SetSocketPath(zcxtest::kDaemonSocket);
    ASSERT_TRUE(daemon_.Start({}, zcxtest::PasswdAnswer(box->DefaultUser(), kShell)));
    zcxtest::RunOptions options;
    options.program = zcxtest::kInstalledShell;
    options.argv = {"zcxsh", "-c", "echo ran as $0"};
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.parentName = "cron";
    const zcxtest::RunResult result = zcxtest::Run(options);
    EXPECT_EQ(result.out, c.expectedOut) << result.err;
    EXPECT_NE(result.err.find(c.expectedErr), std::string::npos) << result.err;
    EXPECT_EQ(result.status, c.status);
}

const LinkCase kCases[] = {
    {"LinkWithRealProgram", "link", true, "ran as zcxtestsh\n", "", 0},
    {"CopyWithRealProgram", "copy", true, "ran as zcxtestsh\n", "", 0},
    {"LinkWithoutRealProgram", "link", false, "",
     "however /usr/bin/zcxtestsh is either a link to zcxsh, or a copy of zcxsh.", 1},
    {"PlainShellWithAFileBeside", "plain", true, "ran as zcxtestsh\n", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreferredShellBehindLink, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             return info.param.name;
                         });

}  // namespace
