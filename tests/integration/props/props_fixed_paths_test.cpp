// The public entry points use the compiled-in paths: "/var/zandrelpq/kset.*" for site variables,
// "/var/zandrelcx/cproperties.log.<pid>" for the debug trace, the main configuration for saving.
#include "props/properties2.h"
#include "read_file.h"
#include "sandbox.h"

#include <fstream>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The main configuration path: newPropsFromFile reads it here, and saveProperty with a null path
// writes back to it.
constexpr const char* kConfig = "/etc/zandrelcx/zandrelcx.conf";

class PropsFixedPaths : public zcxtest::SandboxTest {
protected:
    // Unsets the trace variable that a test sets, so it does not carry over into later tests in
    // the same process.
    void TearDown() override {
        ::unsetenv("ZFW_PROPERTIES2_DEBUG");
        zcxtest::SandboxTest::TearDown();
    }
};

TEST_F(PropsFixedPaths, SiteVariablesAndTraceFile) {
    box->WriteFile("/var/zandrelpq/kset.host", "host-7\n");
    box->WriteFile("/var/zandrelpq/kset.zonename", "CN=zone-b,OU=zones\n");
    box->WriteFile("/var/zandrelpq/kset.site", "two\nlines\n");
    box->WriteConfig("where = $JOINNAME in $ZONE at $SITE\n");
    ::setenv("ZFW_PROPERTIES2_DEBUG", "4", 1);

    Properties2Handle* h = nullptr;
    ASSERT_EQ(0, newPropsFromFile(&h, kConfig, PROPS_MODE_EXPAND));
    // The zone name "CN=zone-b,OU=zones" is reduced to "zone-b". The two-line kset.site file gives
    // "<unknown>", as does DOMAIN, which has no kset.domain file.
    EXPECT_STREQ("host-7 in zone-b at <unknown>", getProperty(h, "where", nullptr));
    EXPECT_STREQ("<unknown>", getProperty(h, "DOMAIN", nullptr));
    deleteProps(h);

    // The trace file is named after the test process's pid and must be created with mode 0600. It
    // records the parse, the load and the failed open of kset.domain.
    std::string trace = "/var/zandrelcx/cproperties.log." + std::to_string(::getpid());
    struct stat st;
    ASSERT_EQ(0, ::stat(trace.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string text = zcxtest::ReadFile(trace);
    EXPECT_NE(std::string::npos, text.find("DEBUG   : parseStream (")) << text;
    EXPECT_NE(std::string::npos, text.find("loadFromStream is OK\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Error to open kset file: /var/zandrelpq/kset.domain\n")) << text;
}

TEST_F(PropsFixedPaths, NoTraceWithoutTheVariable) {
    box->WriteConfig("a=1\n");
    Properties2Handle* h = nullptr;
    ASSERT_EQ(0, newPropsFromFile(&h, kConfig, PROPS_MODE_EXPAND));
    deleteProps(h);
    std::string trace = "/var/zandrelcx/cproperties.log." + std::to_string(::getpid());
    // Loading without ZFW_PROPERTIES2_DEBUG set must not create a trace file for this pid.
    EXPECT_NE(0, ::access(trace.c_str(), F_OK));
}

TEST_F(PropsFixedPaths, PolicyListFilesAndSavingTheMainConfiguration) {
    // Owned by root, so the list is read and svc2 is found with status 0. uid.ignore, owned by uid
    // 500, is refused: the call returns false and sets status to -125.
    box->WriteFile("/etc/zandrelpq/user.ignore", "svc1\nsvc2\n", 0644, 0, 0);
    box->WriteFile("/etc/zandrelpq/uid.ignore", "1001\n", 0644, 500, 0);
    box->WriteConfig("# site configuration\nlog = INFO\n");
    Properties2Handle* h = nullptr;
    ASSERT_EQ(0, newPropsFromFile(&h, kConfig, PROPS_MODE_KEEP_REFS));
    int status = 1;
    EXPECT_TRUE(isStringInPropertyList(h, "user.ignore", "svc2", "file:/etc/zandrelpq/user.ignore", &status));
    EXPECT_EQ(0, status);
    EXPECT_FALSE(isStringInPropertyList(h, "uid.ignore", "1001", "file:/etc/zandrelpq/uid.ignore", &status));
    EXPECT_EQ(-125, status);

    ASSERT_EQ(0, setProperty(h, "log", "DEBUG"));
    ASSERT_EQ(0, saveProperty(h, nullptr));
    deleteProps(h);
    // Saving keeps the comment line, writes the changed entry as "log: DEBUG" in place of "log =
    // INFO", and ends the file with a blank line.
    EXPECT_EQ("# site configuration\nlog: DEBUG\n\n", zcxtest::ReadFile(kConfig));
}

// A save that cannot be written completely leaves the old file as it was.
TEST_F(PropsFixedPaths, FullFileSystemKeepsTheOldFile) {
    std::string dir = box->Scratch() + "/small";
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
    // An 8 KB tmpfs cannot hold the 40 values of 1000 bytes each (about 40 KB). The save therefore
    // fails with -5, leaves the original text unchanged and leaves no ".new" or ".lock" file
    // behind.
    ASSERT_EQ(0, ::mount("zcxtest", dir.c_str(), "tmpfs", 0, "size=8k,mode=0755"));
    std::string path = dir + "/p.conf";
    const std::string original = "# small file\na=1\n";
    { std::ofstream(path) << original; }
    Properties2Handle* h = nullptr;
    ASSERT_EQ(0, newPropsFromFile(&h, path.c_str(), PROPS_MODE_EXPAND));
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(0, setProperty(h, ("big" + std::to_string(i)).c_str(), std::string(1000, 'x').c_str()));
    EXPECT_EQ(-5, saveProperty(h, path.c_str()));
    deleteProps(h);
    EXPECT_EQ(original, zcxtest::ReadFile(path));
    EXPECT_NE(0, ::access((path + ".new").c_str(), F_OK));
    EXPECT_NE(0, ::access((path + ".lock").c_str(), F_OK));
    ::umount2(dir.c_str(), MNT_DETACH);
}

}  // namespace
