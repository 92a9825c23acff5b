/*
 * Prepares each cxd test: after the sandbox base fixture, it adds users alice and bob, starts
 * syslog collection and builds the cxd process handle without launching it. StartCxd writes the
 * configuration and launches cxd; Cat and ListJson run the cxd command line.
 */
#include "cxd_fixture.h"

namespace cxdtest {

void CxdTest::SetUp() {
    zcxtest::SandboxTest::SetUp();
    // A skipped sandbox is left as it is, with no users, syslog or cxd handle set up.
    if (IsSkipped()) return;
    alice_.name = "alice", alice_.uid = 1001, alice_.gid = 1001, alice_.home = "/home/alice";
    bob_.name = "bob", bob_.uid = 1002, bob_.gid = 1002, bob_.home = "/home/bob";
    box->AddUser(alice_);
    box->AddUser(bob_);
    box->ListenSyslog();
    cxd_ = std::make_unique<CxdProcess>(*box);
}

void CxdTest::TearDown() {
    // Destroying the handle kills a cxd that is still running, before the sandbox it runs in is
    // torn down.
    cxd_.reset();
    zcxtest::SandboxTest::TearDown();
}

void CxdTest::StartCxd(const std::string& extra) {
    box->WriteConfig("cxd.log=DEBUG\n" + extra);
    ASSERT_TRUE(cxd_->Start()) << cxd_->LogText();
}

std::string CxdTest::Cat(const std::string& id, bool input) {
    const CommandResult result = RunCxd(input ? std::vector<std::string>{"cat", id, "--input"}
                                              : std::vector<std::string>{"cat", id});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

std::string CxdTest::ListJson() {
    const CommandResult result = RunCxd({"list", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

}  // namespace cxdtest
