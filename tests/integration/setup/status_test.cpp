// status: each broken state of an audited shell named on its own, the exit status, the JSON keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "setup_harness.h"

namespace {

using setuptest::RunSetup;

// One way of damaging an enabled /bin/bash: breakIt runs after SetUp has installed and enabled,
// problem is a text status must print, and name becomes the test's name.
struct Broken {
    const char* name;
    void (*breakIt)(zcxtest::Sandbox& box);
    const char* problem;
};

// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const Broken& c, std::ostream* os) {
    *os << c.name;
}

// The state an enable leaves when it stops before the switch: the shell's program under both names.
void StopHalfWay() {
    // A hard link under a temporary name, then rename over the program, gives /usr/bin/bash and
    // /usr/bin/bash.cxaudit one inode; rename replaces the target in one step. An ASSERT here
    // returns only from this function, not from the calling test.
    ASSERT_EQ(link("/usr/bin/bash.cxaudit", "/usr/bin/bash.halfway"), 0);
    ASSERT_EQ(rename("/usr/bin/bash.halfway", "/usr/bin/bash"), 0);
}

class StatusOfBash : public setuptest::SetupTest {
  protected:
    // Every test in this fixture starts from an installed tool and an audited /bin/bash; when the
    // base fixture skips, the setup commands must not run.
    void SetUp() override {
        setuptest::SetupTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(RunSetup({"install"}).status, 0);
        ASSERT_EQ(RunSetup({"enable", "/bin/bash"}).status, 0);
    }
};

// On an intact host both forms exit 0, and the JSON reports the audited shell with an empty
// problem, an untouched shell as not-audited, the diversion target, the detected system and no
// answering daemon.
TEST_F(StatusOfBash, CleanHostExitsZero) {
    const zcxtest::RunResult text = RunSetup({"status"});
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("Nothing is broken."), std::string::npos);
    const zcxtest::RunResult json = RunSetup({"status", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(setuptest::JsonMember(json.out, "ok"), "true") << json.out;
    EXPECT_NE(json.out.find("{\"path\":\"/bin/bash\",\"state\":\"audited\",\"problem\":\"\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"path\":\"/bin/dash\",\"state\":\"not-audited\""),
              std::string::npos);
    EXPECT_NE(json.out.find("\"diverted_to\":\"/bin/bash.cxaudit\""), std::string::npos);
    EXPECT_NE(json.out.find("\"os\":{\"family\":\"Linux\",\"name\":\"Debian\",\"major\":\"12\""),
              std::string::npos)
        << json.out;
    EXPECT_EQ(setuptest::JsonMember(json.out, "selinux"), "absent");
    EXPECT_NE(json.out.find("\"daemon\":{\"socket\":\"/var/zandrelcx/audit\",\"answers\":false"),
              std::string::npos);
}

// Each marker file flips its own JSON flag, and a running cxd-dev turns answers to true.
TEST_F(StatusOfBash, DaemonMarkersAreReported) {
    StartDaemon();
    box->WriteFile("/var/zandrelcx/noautostart", "");
    box->WriteFile("/var/CorvixSessionContWithoutCxd", "");
    const zcxtest::RunResult json = RunSetup({"status", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"daemon\":{\"socket\":\"/var/zandrelcx/"
                            "audit\",\"answers\":true,\"noautostart\":true}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"continue_without_daemon\":{\"marker\":true"), std::string::npos);
}

class BrokenState : public StatusOfBash, public ::testing::WithParamInterface<Broken> {};

// Whatever the damage, both forms exit 1, the text names that exact problem and the JSON marks
// /bin/bash as broken.
TEST_P(BrokenState, IsNamedAndExitsOne) {
    GetParam().breakIt(*box);
    const zcxtest::RunResult text = RunSetup({"status"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(GetParam().problem), std::string::npos) << text.out;
    const zcxtest::RunResult json = RunSetup({"status", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(setuptest::JsonMember(json.out, "ok"), "false");
    EXPECT_NE(json.out.find("{\"path\":\"/bin/bash\",\"state\":\"broken\",\"problem\":\""),
              std::string::npos)
        << json.out;
}

// Each case deletes or replaces one file of the enabled layout; the real program, the link
// directory entry and the reference copy are removed in turn, and two cases replace /usr/bin/bash
// with a separate copy or with the real program's own inode.
const Broken kBroken[] = {
    {"LinkToMissingReferenceCopy",
     [](zcxtest::Sandbox&) { ASSERT_EQ(unlink(zcxtest::kInstalledShell), 0); },
     "/bin/bash is a link to the reference copy /usr/share/zandrelpq/bin/zcxsh, which is missing."},
    {"MissingLinkDirectoryEntry",
     [](zcxtest::Sandbox&) { ASSERT_EQ(unlink("/usr/bin/zcxx/bash.cxaudit"), 0); },
     "The link directory entry /bin/zcxx/bash.cxaudit for the real program /bin/bash.cxaudit is "
     "missing."},
    {"StaleRealProgramAfterUpgrade",
     [](zcxtest::Sandbox&) {
         // An upgrade that ignored the diversion wrote a new program over the link.
         ASSERT_EQ(setuptest::RunAsRoot({"/bin/cp", "--remove-destination", "/usr/bin/bash.cxaudit",
                                         "/usr/bin/bash"})
                       .status,
                   0);
     },
     "/bin/bash is no longer a link to zcxsh (an upgrade may have replaced it), and "
     "/bin/bash.cxaudit is a stale "
     "real program left beside it."},
    {"RealProgramWithoutLink", [](zcxtest::Sandbox&) { ASSERT_EQ(unlink("/usr/bin/bash"), 0); },
     "The real program /bin/bash.cxaudit is there but /bin/bash is missing"},
    {"HalfEnabled", [](zcxtest::Sandbox&) { StopHalfWay(); },
     "/bin/bash and /bin/bash.cxaudit are one file: an enable stopped before it was done; run "
     "zcxsh-setup disable "
     "/bin/bash."},
    {"RealProgramMissing", [](zcxtest::Sandbox&) { ASSERT_EQ(unlink("/usr/bin/bash.cxaudit"), 0); },
     "/bin/bash is a link to zcxsh but its real program /bin/bash.cxaudit is missing"},
};

// Case names are used as test names, so each must stay a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenState, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<Broken>& info) {
                             return info.param.name;
                         });

// Disable on the half-done state keeps the file that is /usr/bin/bash, removes every extra name
// and the link directory, and leaves no diversion, so status exits 0 afterwards.
TEST_F(StatusOfBash, DisableFinishesAHalfDoneEnable) {
    StopHalfWay();
    const setuptest::FileIdentity program = setuptest::Identify("/usr/bin/bash");
    const zcxtest::RunResult result = RunSetup({"disable", "/bin/bash"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("half-enabled"), std::string::npos);
    // Text() rather than == so a mismatch prints both identities.
    EXPECT_EQ(setuptest::Identify("/usr/bin/bash").Text(), program.Text());
    EXPECT_FALSE(setuptest::Exists("/usr/bin/bash.cxaudit"));
    EXPECT_FALSE(setuptest::Exists("/usr/bin/rbash.cxaudit"));
    EXPECT_FALSE(setuptest::Exists("/usr/bin/zcxx"));
    // dpkg-divert --list prints nothing once no diversion remains for the path.
    EXPECT_EQ(setuptest::RunAsRoot({"/usr/bin/dpkg-divert", "--list", "/bin/bash"}).out, "");
    EXPECT_EQ(RunSetup({"status"}).status, 0);
}

// A configuration key the tool does not know is reported as a finding and alone makes status exit
// 1, though the shell is intact.
TEST_F(StatusOfBash, ConfigurationFindingsMakeItExitOne) {
    box->WriteConfig("cxsh.maxExecDepht=3\n");
    const zcxtest::RunResult json = RunSetup({"status", "--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(
        json.out.find("\"findings\":[{\"key\":\"cxsh.maxExecDepht\",\"kind\":\"unknown-key\""),
        std::string::npos)
        << json.out;
}

}  // namespace
