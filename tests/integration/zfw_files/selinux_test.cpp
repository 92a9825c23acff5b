// SELinux labels with the stand-in library installed in an accepted directory and a fake
// "/sys/fs/selinux/enforce" on a tmpfs over /sys/fs, all inside the test's mount namespace. The
// stand-in keeps contexts in "/etc/zandrelpq/test-selinux-contexts" and appends a "set" line for
// every change it is asked to make.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "read_file.h"
#include "record_sink.h"
#include "sandbox.h"
#include "thrown_message.h"
#include "zfw/exception.h"
#include "zfw/selinux_context.h"

namespace {

using zfwtest::ThrownMessage;

// Read and rewritten between calls to observe each change the module made.
const char kTable[] = "/etc/zandrelpq/test-selinux-contexts";
// Under /usr/lib, which the module accepts without a selinux.lib.path setting.
const char kAccepted[] = "/usr/lib/zcxtest-selinux/libselinux.so.1";
const char kEnforce[] = "/sys/fs/selinux/enforce";
const char kFile[] = "/var/zandrelcx/labelled";
// The two contexts differ in both user and type, so a change between them is visible in full.
const char kDefault[] = "system_u:object_r:cx_var_t:s0";
const char kWrong[] = "unconfined_u:object_r:user_tmp_t:s0";

std::string StandIn() {
    return zcxtest::ReadFile(std::string(ZCX_LIB_DIR) + "/selinux_standin/libselinux.so.1");
}

// The exact refusal text the module throws; tests compare it whole, so any change in wording
// breaks them.
std::string LoadRefusal(const std::string& library, const std::string& reason) {
    return "Load " + library + " failed because of following reasons: " + reason;
}

class SELinuxLabels : public zcxtest::SandboxTest {
  protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (!box) return;
        box->MountTmpfs("/sys/fs");
        box->WriteFile(kEnforce, "1\n");
        Install(kAccepted, 0);
        box->WriteConfig(std::string("selinux.lib.name = ") + kAccepted + "\n");
        box->WriteFile(kFile, "data");
    }
    // Mode 0755, with owner used as both user and group; 0 is root.
    void Install(const std::string& path, uid_t owner) {
        box->WriteFile(path, StandIn(), 0755, owner, owner);
    }
    // Replaces the whole table, so each test states every context it needs.
    void Table(const std::string& lines) { box->WriteFile(kTable, lines); }
    std::string TableText() const { return zcxtest::ReadFile(kTable); }
};

// The default line supplies the wanted context and the label line the current one; a change
// returns true and logs both, and a repeat finds them equal, returns false and writes nothing.
TEST_F(SELinuxLabels, RestoreGivesTheDefaultContext) {
    Table(std::string("default ") + kFile + " " + kDefault + "\nlabel " + kFile + " " + kWrong +
          "\n");
    zfwfiles::RecordSink sink;
    zfw::SELinuxModule module;
    ASSERT_TRUE(module.Enabled());
    EXPECT_EQ(module.LibraryPath(), kAccepted);
    EXPECT_TRUE(module.HasMatchPathConFini());
    EXPECT_EQ(sink.Count("SELinux library has matchpathcon_fini."), 1u) << sink.All();
    EXPECT_EQ(sink.Count("Get SELinux API function pointer success. Continue."), 1u);
    EXPECT_TRUE(module.RestoreFileLabel(kFile));
    EXPECT_NE(TableText().find(std::string("set ") + kFile + " " + kDefault + "\n"),
              std::string::npos)
        << TableText();
    EXPECT_EQ(sink.Count(std::string("Success to change the security context for '") + kFile +
                         "' from " + kWrong + " to " + kDefault + ". "),
              1u)
        << sink.All();
    // Now correct: a second repair changes nothing.
    const std::string before = TableText();
    EXPECT_FALSE(module.RestoreFileLabel(kFile));
    EXPECT_EQ(TableText(), before);
    EXPECT_EQ(sink.Count("The context is same as default. No need to change"), 1u);
}

// Only the type field is replaced: user_tmp_t becomes cx_var_t while user, role and the range
// s0:c0.c1023 are kept; a repeat call returns false and logs the label as ok.
TEST_F(SELinuxLabels, AdjustChangesOnlyTheType) {
    Table(std::string("label ") + kFile + " system_u:object_r:user_tmp_t:s0:c0.c1023\n");
    zfwfiles::RecordSink sink;
    zfw::SELinuxModule module;
    EXPECT_TRUE(module.AdjustLabelType(kFile, "cx_var_t"));
    const std::string wanted = "system_u:object_r:cx_var_t:s0:c0.c1023";
    EXPECT_NE(TableText().find(std::string("set ") + kFile + " " + wanted + "\n"),
              std::string::npos)
        << TableText();
    EXPECT_EQ(sink.Count(std::string("Success to change the file[") + kFile +
                         "] security context from system_u:object_r:user_tmp_t:s0:c0.c1023 to " +
                         wanted + ". "),
              1u)
        << sink.All();
    const std::string before = TableText();
    EXPECT_FALSE(module.AdjustLabelType(kFile, "cx_var_t"));
    EXPECT_EQ(TableText(), before);
    EXPECT_EQ(sink.Count(std::string("selinux label of ") + kFile + " is ok : " + wanted), 1u);
}

// With current and default equal, neither repair writes a set line and both return false.
TEST_F(SELinuxLabels, AFileWithItsDefaultContextIsUntouched) {
    const std::string table = std::string("default ") + kFile + " " + kDefault + "\nlabel " +
                              kFile + " " + kDefault + "\n";
    Table(table);
    zfw::SELinuxModule module;
    EXPECT_FALSE(module.RestoreFileLabel(kFile));
    EXPECT_FALSE(module.AdjustLabelType(kFile, "cx_var_t"));
    EXPECT_EQ(TableText(), table);
}

TEST_F(SELinuxLabels, AChangeThatFailsIsLoggedWithTheAdvice) {
    Table(std::string("default ") + kFile + " " + kDefault + "\nlabel " + kFile + " " + kWrong +
          "\nreadonly " + kFile + "\n");
    zfwfiles::RecordSink sink;
    zfw::SELinuxModule module;
    EXPECT_FALSE(module.RestoreFileLabel(kFile));
    EXPECT_EQ(
        sink.Count(std::string("Permission denied. Please run 'restorecon' on '") + kFile + "'"),
        1u)
        << sink.All();
    EXPECT_FALSE(module.AdjustLabelType(kFile, "cx_var_t"));
    EXPECT_EQ(sink.Count(std::string("Permission denied. Please run 'restorecon' on the file '") +
                         kFile + "'"),
              1u)
        << sink.All();
    EXPECT_EQ(TableText().find("set "), std::string::npos);
}

// Failures become SystemException with the system error text appended: no default context gives
// ENOENT, restoring a missing file fails at stat and adjusting it at open, and a file without a
// label gives ENODATA.
TEST_F(SELinuxLabels, UnreadableFilesAndContextsAreRaised) {
    Table(std::string("label ") + kFile + " " + kWrong + "\n");
    zfw::SELinuxModule module;
    EXPECT_EQ(ThrownMessage<zfw::SystemException>([&] { module.RestoreFileLabel(kFile); }),
              std::string("Failed to get the default security context for ") + kFile +
                  ".: No such file or directory");
    EXPECT_EQ(ThrownMessage<zfw::SystemException>(
                  [&] { module.RestoreFileLabel("/var/zandrelcx/absent"); }),
              "Failed to get stat for (/var/zandrelcx/absent). Skip SELinux check.: No such file "
              "or directory");
    EXPECT_EQ(ThrownMessage<zfw::SystemException>(
                  [&] { module.AdjustLabelType("/var/zandrelcx/absent", "t"); }),
              "Open /var/zandrelcx/absent failed. Skip SELinux check.: No such file or directory");
    box->WriteFile("/var/zandrelcx/unlabelled", "");
    EXPECT_EQ(ThrownMessage<zfw::SystemException>(
                  [&] { module.AdjustLabelType("/var/zandrelcx/unlabelled", "t"); }),
              "Failed to get the original security context: /var/zandrelcx/unlabelled.: No data "
              "available");
}

TEST_F(SELinuxLabels, DisabledSELinuxResolvesNothingAndRepairsNothing) {
    const std::string table = std::string("enabled 0\ndefault ") + kFile + " " + kDefault +
                              "\nlabel " + kFile + " " + kWrong + "\n";
    Table(table);
    zfw::SELinuxModule module;
    EXPECT_FALSE(module.Enabled());
    EXPECT_FALSE(module.HasMatchPathConFini());
    EXPECT_FALSE(module.RestoreFileLabel(kFile));
    EXPECT_FALSE(module.AdjustLabelType(kFile, "cx_var_t"));
    EXPECT_EQ(TableText(), table);
}

// A root-owned library outside the accepted directories is refused; listing its directory in the
// comma-separated selinux.lib.path lets the same library load.
TEST_F(SELinuxLabels, ALibraryOutsideTheAcceptedDirectoriesIsRefusedUntilListed) {
    const std::string local = "/usr/local/lib/libselinux.so.1";
    Install(local, 0);
    Table("");
    box->WriteConfig("selinux.lib.name = " + local + "\n");
    EXPECT_EQ(ThrownMessage<zfw::SystemException>([] { zfw::SELinuxModule module; }),
              LoadRefusal(local, "SELinux library not located in acceptable path"));
    box->WriteConfig("selinux.lib.name = " + local + "\nselinux.lib.path = /lib, /usr/local/lib\n");
    zfw::SELinuxModule module;
    EXPECT_EQ(module.LibraryPath(), local);
}

// Ownership is checked as well as location: a library owned by uid 1000 is refused though its
// directory is under /usr/lib.
TEST_F(SELinuxLabels, ALibraryOwnedByAUserIsRefusedEvenInAnAcceptedDirectory) {
    const std::string owned = "/usr/lib/zcxtest-selinux-user/libselinux.so.1";
    Install(owned, 1000);
    Table("");
    box->WriteConfig("selinux.lib.name = " + owned + "\n");
    EXPECT_EQ(ThrownMessage<zfw::SystemException>([] { zfw::SELinuxModule module; }),
              LoadRefusal(owned, "SELinux library not own by root"));
}

// Each load failure names the configured library: an absent full path fails at realpath, an
// unknown bare name carries the loader's own error, and a real library lacking is_selinux_enabled
// raises NotFoundException instead.
TEST_F(SELinuxLabels, LoaderFailuresNameTheLibrary) {
    box->WriteConfig("selinux.lib.name = /usr/lib/zcxtest-selinux/absent.so\n");
    EXPECT_EQ(ThrownMessage<zfw::SystemException>([] { zfw::SELinuxModule module; }),
              LoadRefusal("/usr/lib/zcxtest-selinux/absent.so",
                          "Unable to determine the realpath of SELinux library"));
    box->WriteConfig("selinux.lib.name = libzcxtest-no-such-library.so.1\n");
    const std::string missing =
        ThrownMessage<zfw::SystemException>([] { zfw::SELinuxModule module; });
    // rfind from position 0 is a starts-with test; only the start is fixed, the loader's message
    // after it is not.
    EXPECT_EQ(
        missing.rfind(
            LoadRefusal("libzcxtest-no-such-library.so.1", "libzcxtest-no-such-library.so.1"), 0),
        0u)
        << missing;
    // An empty name would make dlopen hand back the program itself.
    box->WriteConfig("selinux.lib.name =\n");
    EXPECT_EQ(ThrownMessage<zfw::SystemException>([] { zfw::SELinuxModule module; }),
              LoadRefusal("", "Unable to determine the realpath of SELinux library"));
    // A library without the entry points is not the SELinux library.
    const std::string other = "/usr/lib/zcxtest-selinux/libother.so";
    // Any shared library without the SELinux entry points serves; this one is copied from the
    // build.
    box->WriteFile(other, zcxtest::ReadFile(std::string(ZCX_LIB_DIR) + "/libat_proxy.so"), 0755);
    box->WriteConfig("selinux.lib.name = " + other + "\n");
    EXPECT_EQ(ThrownMessage<zfw::NotFoundException>([] { zfw::SELinuxModule module; }),
              "Cannot find is_selinux_enabled in SELinux library " + other);
}

// A bare name is found by the dynamic loader's search; only then can the file be checked.
TEST_F(SELinuxLabels, ABareNameFoundFirstOutsideTheAcceptedDirectoriesIsRefused) {
    // Runs the probe as a separate root process so LD_LIBRARY_PATH drives the bare default name to
    // /usr/local/lib; the refusal quotes the bare name, listing the directory lets it load under
    // its full path, and reinstalling it owned by uid 1000 brings back the root-ownership refusal.
    const std::string local = "/usr/local/lib/libselinux.so.1";
    Install(local, 0);
    Table("");
    zcxtest::RunOptions run;
    run.program = zcxtest::BinDir() + "/zfw_selinux_probe";
    run.argv = {"zfw_selinux_probe"};
    run.asUser = false;
    run.env = {{"LD_LIBRARY_PATH", "/usr/local/lib"}};
    box->WriteConfig("");
    zcxtest::RunResult result = zcxtest::Run(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.out,
        LoadRefusal("libselinux.so.1", "SELinux library not located in acceptable path") + "\n");
    box->WriteConfig("selinux.lib.path = /lib, /usr/local/lib\n");
    result = zcxtest::Run(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "loaded " + local + " enabled=1\n");
    Install(local, 1000);
    result = zcxtest::Run(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, LoadRefusal("libselinux.so.1", "SELinux library not own by root") + "\n");
}

// The free functions use a module for the whole process; the restore writes the default, then the
// adjustment replaces only its type with cx_etc_t, as the last set line shows.
TEST_F(SELinuxLabels, TheProcessModuleRepairsThroughTheFreeFunctions) {
    Table(std::string("default ") + kFile + " " + kDefault + "\nlabel " + kFile + " " + kWrong +
          "\n");
    EXPECT_EQ(zfw::CurrentSELinuxState(), zfw::SELinuxState::kEnabled);
    EXPECT_TRUE(zfw::RestoreFileSELinuxLabel(kFile));
    EXPECT_TRUE(zfw::AdjustSELinuxLabelType(kFile, "cx_etc_t"));
    EXPECT_NE(TableText().find(std::string("set ") + kFile + " system_u:object_r:cx_etc_t:s0\n"),
              std::string::npos)
        << TableText();
}

// Without the enforce file the host counts as having no SELinux: constructing a module throws
// naming both paths, and the free functions return false without touching the table.
TEST_F(SELinuxLabels, AHostWithoutSELinuxIsRefusedAndLeftAlone) {
    ASSERT_EQ(unlink(kEnforce), 0);
    const std::string table =
        std::string("default ") + kFile + " " + kDefault + "\nlabel " + kFile + " " + kWrong + "\n";
    Table(table);
    EXPECT_FALSE(zfw::SELinuxModule::HostHasSELinux());
    EXPECT_EQ(ThrownMessage<zfw::NotFoundException>([] { zfw::SELinuxModule module; }),
              "SELinux is not available on this host: neither /selinux/enforce nor "
              "/sys/fs/selinux/enforce exists");
    EXPECT_EQ(zfw::CurrentSELinuxState(), zfw::SELinuxState::kAbsent);
    EXPECT_FALSE(zfw::RestoreFileSELinuxLabel(kFile));
    EXPECT_FALSE(zfw::AdjustSELinuxLabelType(kFile, "cx_var_t"));
    EXPECT_EQ(TableText(), table);
}

// An empty configuration loads the system library by its bare name from under /usr/lib, which
// reports SELinux disabled, so nothing is repaired.
TEST_F(SELinuxLabels, ThisMachinesOwnLibraryLoadsAndSaysDisabled) {
    box->WriteConfig("");
    zfw::SELinuxModule module;  // "libselinux.so.1" from the system's library directories
    EXPECT_EQ(module.LibraryPath().rfind("/usr/lib/", 0), 0u) << module.LibraryPath();
    EXPECT_FALSE(module.Enabled());
    EXPECT_FALSE(module.RestoreFileLabel(kFile));
}

// This machine, as it is: no SELinux file system, so nothing is loaded and nothing repaired.
TEST(SELinuxOnThisMachine, RepairsDoNothingAndRaiseNothing) {
    // A plain TEST runs on the host as it is, outside the sandbox's mounts, so it is skipped where
    // SELinux exists; the free functions then return false without throwing, even for a missing
    // path, while constructing a module still throws.
    if (zfw::SELinuxModule::HostHasSELinux()) GTEST_SKIP() << "this host has SELinux";
    EXPECT_EQ(zfw::CurrentSELinuxState(), zfw::SELinuxState::kAbsent);
    EXPECT_NO_THROW(EXPECT_FALSE(zfw::RestoreFileSELinuxLabel("/etc/passwd")));
    EXPECT_NO_THROW(EXPECT_FALSE(zfw::AdjustSELinuxLabelType("/etc/passwd", "etc_t")));
    EXPECT_NO_THROW(EXPECT_FALSE(zfw::RestoreFileSELinuxLabel("/nonexistent/zcxtest")));
    EXPECT_THROW(zfw::SELinuxModule module, zfw::NotFoundException);
}

}  // namespace
