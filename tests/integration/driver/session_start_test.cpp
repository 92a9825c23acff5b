// The program started as a user's shell without a terminal: it drops out and runs the real shell
// with the arguments unchanged and the environment markers set.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

class SessionStart : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        // The administrator stopped auditing: the daemon is not asked and the shell is /bin/sh.
        box->WriteFile("/var/zandrelcx/noautostart", "");
        box->AddZcxxLink("/bin/sh");
    }
    zcxtest::RunResult RunShell(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {}) {
        zcxtest::RunOptions options;
        options.argv = std::move(argv);
        options.env = zcxtest::LoginEnv(box->DefaultUser());
        for (auto& [k, v] : extraEnv) options.env[k] = v;
        return zcxtest::Run(options);
    }
};

TEST_F(SessionStart, RunsTheRealShellWithArgumentsUnchanged) {
    auto r = RunShell({"zcxsh", "-c", "echo hi; exit 7"});
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "");
}

TEST_F(SessionStart, MarkersReachTheRealShell) {
    auto r = RunShell({"zcxsh", "-c", "env | grep ^CX_ | sort"});
    EXPECT_EQ(r.out, "CX_AUDIT=0\nCX_CXSH_DEPTH=1\nCX_SESSION_ID=\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(SessionStart, InheritedDepthIsIncremented) {
    auto r = RunShell({"zcxsh", "-c", "echo $CX_CXSH_DEPTH"}, {{"CX_CXSH_DEPTH", "3"}});
    EXPECT_EQ(r.out, "4\n");
}

struct NameCase {
    const char* argv0;
    const char* shown;  // $0 inside the real shell
};

class ProgramName : public SessionStart, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ProgramName, RealShellGetsLoginOrBaseName) {
    auto r = RunShell({GetParam().argv0, "-c", "echo $0"});
    EXPECT_EQ(r.out, std::string(GetParam().shown) + "\n");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Argv0, ProgramName,
                         ::testing::Values(NameCase{"-zcxsh", "-sh"}, NameCase{"zcxsh", "sh"},
                                           NameCase{"-", "-sh"},  // becomes "-/bin/sh", a login name
                                           NameCase{"INITSH", "sh"}, NameCase{"/usr/bin/zcxsh", "sh"}));

}  // namespace

namespace {

// The client log goes to syslog as "zcx.cxsh" with the facility auth (4 << 3), at the level of "log".
TEST_F(SessionStart, ClientLogReachesSyslogAtTheConfiguredLevel) {
    box->ListenSyslog();
    box->WriteConfig("log: debug\n");
    auto r = RunShell({"-zcxsh", "-c", "exit 0"});
    ASSERT_EQ(r.status, 0);
    while (!box->NextSyslog(300).empty()) {
    }  // until the last datagrams have arrived
    std::vector<std::string> records = box->SyslogRecords();
    auto has = [&](const std::string& text) {
        for (const std::string& record : records) {
            if (record.find(text) != std::string::npos) return record;
        }
        return std::string();
    };
    std::string start = has("zcxsh (ZandrelCX 3.3.1-335) starting with 3 args");
    ASSERT_FALSE(start.empty()) << records.size() << " records";
    EXPECT_EQ(start.rfind("<39>", 0), 0u) << start;  // auth.debug
    EXPECT_NE(start.find(" zcx.cxsh["), std::string::npos) << start;
    EXPECT_NE(start.find("]: DEBUG: zcxsh (ZandrelCX"), std::string::npos) << start;
    EXPECT_FALSE(has("  arg[1]: -c").empty());
    EXPECT_FALSE(has("program name: -zcxsh").empty());
    EXPECT_FALSE(has("derived shell: /bin/sh").empty());
}

TEST_F(SessionStart, ClientLogStaysQuietAtTheDefaultLevel) {
    box->ListenSyslog();
    auto r = RunShell({"-zcxsh", "-c", "exit 0"});
    ASSERT_EQ(r.status, 0);
    for (std::string record = box->NextSyslog(500); !record.empty(); record = box->NextSyslog(300)) {
        EXPECT_EQ(record.find("DEBUG:"), std::string::npos) << record;
        EXPECT_EQ(record.find("TRACE:"), std::string::npos) << record;
    }
}

}  // namespace
