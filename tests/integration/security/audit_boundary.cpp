/*
 * Implements the shared fixture for the audit tests. SetUp prepares the sandbox: a link for
 * /bin/sh, a syslog listener, private terminals and su to root through the installed shell. It
 * does not start the daemon, so each test calls StartDaemon and Configure before Play. Play runs
 * one terminal session to its end, then stops the daemon and collects its session files and the
 * syslog text into an Outcome.
 */
#include "audit_boundary.h"

#include <sys/stat.h>
#include <unistd.h>

#include "su_login.h"
#include "syslog_text.h"

namespace zcxsec {

void AuditBoundary::SetUp() {
    zcxtest::SandboxTest::SetUp();
    // Returns before touching box when the base fixture skipped the test.
    if (IsSkipped()) return;
    box->AddZcxxLink("/bin/sh");
    box->ListenSyslog();  // the overlay on /dev hides the host's terminals
    terminals_ = std::make_unique<zcxtest::PrivateTerminals>();
    daemon_.SetSocketPath(zcxtest::kDaemonSocket);
    zcxtest::PrepareSuToRoot(*box, zcxtest::kInstalledShell);
}

void AuditBoundary::TearDown() {
    daemon_.Stop();
    terminals_.reset();
    zcxtest::SandboxTest::TearDown();
}

void AuditBoundary::StartDaemon(const std::string& shell) {
    // Both the default user and root get the same shell in the daemon's answer, followed by the
    // audit and run levels.
    ASSERT_TRUE(daemon_.Start({}, zcxtest::PasswdAnswer(box->DefaultUser(), shell) +
                                      zcxtest::PasswdAnswer(root_, shell) + "auditlevel * 2\nrunlevel 3\n"));
}

void AuditBoundary::Configure(bool userToo, const std::string& more) {
    std::string users = "root:audit_required";
    // With userToo the list reads "root:audit_required,NAME:audit_required", NAME being the
    // default user's name.
    if (userToo) users += "," + box->DefaultUser().name + ":audit_required";
    box->WriteConfig("log=TRACE\ncxd.watch.check.frequency=0\nnss.user.override.userlist=" + users + "\n" + more);
}

zcxtest::PtyOptions AuditBoundary::AttackerShell(const std::string& script) {
    zcxtest::PtyOptions options;
    options.program = "/bin/sh";
    options.argv = {"sh", "-c", script};
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.env["SHELL"] = "/bin/sh";
    options.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    options.asUser = true;
    options.user = box->DefaultUser();
    return options;
}

zcxtest::PtyOptions AuditBoundary::AuditedUser(const std::string& script) {
    zcxtest::PtyOptions options = zcxtest::InstalledShellOnTerminal(box->DefaultUser(), {"zcxsh", "-c", script});
    options.env["PATH"] = "/usr/bin:/bin";
    return options;
}

Outcome AuditBoundary::Play(const zcxtest::PtyOptions& options, const std::vector<UserStep>& steps,
                            std::string (*afterSteps)(zcxtest::PtySession&)) {
    Outcome outcome;
    {
        zcxtest::PtySession pty(options);
        const std::string missed = zcxtest::PlayUserSteps(pty, steps, kWaitMs);
        if (!missed.empty()) ADD_FAILURE() << missed;
        // Text returned by afterSteps comes first in screen, and the full terminal output is
        // appended after the exit.
        if (afterSteps != nullptr) outcome.screen = afterSteps(pty);
        pty.ReadUntilExit(kWaitMs);
        outcome.status = pty.WaitExit(kWaitMs);
        outcome.screen += pty.Output();
    }
    daemon_.Stop();  // records are complete once the daemon is gone
    // Two session files give records == 2 and both texts joined in the order listed.
    for (const std::string& file : daemon_.SessionFiles()) {
        outcome.record += ReadWholeFile(file);
        ++outcome.records;
    }
    outcome.syslog = zcxtest::SyslogText(*box, 200);
    return outcome;
}

std::string AuditBoundary::UserDirectory() {
    const std::string dir = box->Scratch() + "/attacker";
    // The mkdir result is ignored, so a second call in one test reuses the directory and runs
    // chown again.
    mkdir(dir.c_str(), 0755);
    if (chown(dir.c_str(), box->DefaultUser().uid, box->DefaultUser().gid) != 0) ADD_FAILURE() << "chown " << dir;
    return dir;
}

// The last step only waits for "SU_DONE" and types nothing.
std::vector<UserStep> SuToRootRunning(const std::string& command, const std::string& marker) {
    return {{"Password: ", {std::string(zcxtest::kRootPassword) + "\r"}},
            {"# ", {command + "\r"}},
            {marker, {"exit\r"}},
            {"SU_DONE", {}}};
}

bool Has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace zcxsec
