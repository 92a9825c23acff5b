// The fixture of the attack tests: the installed zcxsh audited by cxd-dev in the sandbox, the
// attacker on a pseudo-terminal of the test's own, root reachable through the system's su.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "pty_driver.h"
#include "sandbox.h"

namespace zcxsec {

constexpr int kWaitMs = 20000;

using zcxtest::UserStep;

struct Outcome {
    int status = -1;
    std::string screen;   // what the attacker's terminal showed
    size_t records = 0;   // session records the daemon wrote
    std::string record;   // all of them, joined
    std::string syslog;   // the client log
};

class AuditBoundary : public zcxtest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts cxd-dev naming `shell` as the preferred shell of root and of the test user.
    void StartDaemon(const std::string& shell = "/bin/sh");
    // Configuration for an audited root and, when `userToo`, an audited test user.
    void Configure(bool userToo, const std::string& more = "");
    // The attacker's own, unaudited shell running `script` on the terminal.
    zcxtest::PtyOptions AttackerShell(const std::string& script);
    // The test user's audited login running `script` as its real shell's command.
    zcxtest::PtyOptions AuditedUser(const std::string& script);
    // Plays the steps, waits for the program's end and collects what the daemon and log got.
    Outcome Play(const zcxtest::PtyOptions& options, const std::vector<UserStep>& steps,
                 std::string (*afterSteps)(zcxtest::PtySession&) = nullptr);
    // A directory the test user may write (for links and scripts of the attacker).
    std::string UserDirectory();

    zcxtest::TestUser root_{"root", 0, 0, "/root", "/bin/sh"};
    CxdDevRunner daemon_;
    std::unique_ptr<zcxtest::PrivateTerminals> terminals_;
};

// The steps of a su to root that runs one marked command in root's audited shell and leaves.
std::vector<UserStep> SuToRootRunning(const std::string& command, const std::string& marker);

bool Has(const std::string& haystack, const std::string& needle);

}  // namespace zcxsec
