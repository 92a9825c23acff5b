// Files zcxsh-setup writes get the label the SELinux policy gives their path (through the stand-in
// library and a fake enforce file), and status reports SELinux as enabled.
#include <gtest/gtest.h>

#include "read_file.h"
#include "setup_harness.h"

namespace {

using setuptest::RunSetup;

// The test writes "default", "label" and "enabled" lines here and afterwards looks in it for the
// "set" lines recording each label applied.
const char kTable[] = "/etc/zandrelpq/test-selinux-contexts";
const char kLibrary[] = "/usr/lib/zcxtest-selinux/libselinux.so.1";
// Every path starts with this label, unlike its default, so a later "set" line to the default
// shows a relabel happened.
const char kWrong[] = "unconfined_u:object_r:user_tmp_t:s0";

class SetupLabels : public setuptest::SetupTest {
  protected:
    // Covers /sys/fs with tmpfs, marks SELinux enforcing there, installs the library copy and
    // points selinux.lib.name at it; a skipped fixture returns before touching the sandbox.
    void SetUp() override {
        setuptest::SetupTest::SetUp();
        if (IsSkipped()) return;
        box->MountTmpfs("/sys/fs");
        box->WriteFile("/sys/fs/selinux/enforce", "1\n");
        box->WriteFile(
            kLibrary,
            zcxtest::ReadFile(std::string(ZCX_LIB_DIR) + "/selinux_standin/libselinux.so.1"), 0755);
        box->WriteConfig(std::string("selinux.lib.name = ") + kLibrary + "\n");
    }
};

TEST_F(SetupLabels, WrittenFilesGetTheirDefaultLabel) {
    const std::string shellsLabel = "system_u:object_r:etc_t:s0";
    const std::string configLabel = "system_u:object_r:cx_etc_t:s0";
    const std::string listLabel = "system_u:object_r:cx_var_t:s0";
    box->WriteFile(kTable, std::string("default /etc/shells ") + shellsLabel +
                               "\nlabel /etc/shells " + kWrong +
                               "\ndefault /etc/zandrelcx/zandrelcx.conf " + configLabel +
                               "\nlabel /etc/zandrelcx/zandrelcx.conf " + kWrong +
                               "\ndefault /var/zandrelcx/audited.lst " + listLabel +
                               "\nlabel /var/zandrelcx/audited.lst " + kWrong + "\n");
    // Between them these three commands write /etc/shells, the configuration and audited.lst.
    ASSERT_EQ(RunSetup({"install"}).status, 0);
    ASSERT_EQ(RunSetup({"config", "set", "cxsh.maxExecDepth", "12"}).status, 0);
    ASSERT_EQ(RunSetup({"enable", "/usr/bin/dash"}).status, 0);
    const std::string table = zcxtest::ReadFile(kTable);
    EXPECT_NE(table.find("set /etc/shells " + shellsLabel + "\n"), std::string::npos) << table;
    EXPECT_NE(table.find("set /etc/zandrelcx/zandrelcx.conf " + configLabel + "\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("set /var/zandrelcx/audited.lst " + listLabel + "\n"), std::string::npos)
        << table;
    const zcxtest::RunResult status = RunSetup({"status", "--json"});
    EXPECT_EQ(setuptest::JsonMember(status.out, "selinux"), "enabled") << status.out;
}

TEST_F(SetupLabels, DisabledSELinuxIsReported) {
    // An "enabled 0" line is all it takes for status to report SELinux as disabled.
    box->WriteFile(kTable, "enabled 0\n");
    const zcxtest::RunResult status = RunSetup({"status", "--json"});
    EXPECT_EQ(setuptest::JsonMember(status.out, "selinux"), "disabled") << status.out;
}

}  // namespace
