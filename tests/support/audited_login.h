// Pieces of the end-to-end tests of an audited login: the installed zcxsh runs as the test user on
// a pseudo-terminal of the test's own, audited by cxd-dev at the daemon's socket.
#pragma once

#include <string>
#include <vector>

#include "pty_driver.h"
#include "sandbox.h"

namespace zcxtest {

// Where the sandbox installs the built zcxsh.
constexpr char kInstalledShell[] = "/usr/share/zandrelpq/bin/zcxsh";
// Where zcxsh looks for the audit daemon.
constexpr char kDaemonSocket[] = "/var/zandrelcx/audit";

// A devpts instance of the test's own on /dev/pts, its ptmx bound on /dev/ptmx; both unmounted
// when this goes. /dev must be an overlay already (Sandbox::MakeWritable or ListenSyslog): the
// overlay hides the host's terminals. Throws std::runtime_error when a mount fails.
class PrivateTerminals {
public:
    PrivateTerminals();
    ~PrivateTerminals();
    PrivateTerminals(const PrivateTerminals&) = delete;
    PrivateTerminals& operator=(const PrivateTerminals&) = delete;
};

// The daemon's "passwd" answer naming `shell` as the preferred shell of `user`.
std::string PasswdAnswer(const TestUser& user, const std::string& shell);

// Configuration lines that make `user` audit-required, without the daemon watch's retries.
std::string AuditRequiredConfig(const TestUser& user);

// One step of the user's side of a session: wait until the screen shows `waitFor` (after what
// earlier steps saw), then type each key as a separate write.
struct UserStep {
    std::string waitFor;
    std::vector<std::string> keys;
};

// Plays the steps on the terminal; "" when all were played, else what was missing and the screen.
std::string PlayUserSteps(PtySession& pty, const std::vector<UserStep>& steps, int waitMs);

// A start of the installed zcxsh as `user` on a terminal, in `user`'s login environment with
// SHELL naming the installed program.
PtyOptions InstalledShellOnTerminal(const TestUser& user, std::vector<std::string> argv);

}  // namespace zcxtest
