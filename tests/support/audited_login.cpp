/*
 * Support code for audited-login tests. PrivateTerminals mounts a devpts instance of the test's
 * own and binds its ptmx over /dev/ptmx, then unmounts both in reverse order on destruction. The
 * text builders return a daemon passwd answer and configuration lines. PlayUserSteps types keys
 * once the expected text shows on screen, and InstalledShellOnTerminal fills PtyOptions to run the
 * installed shell as the user.
 */
#include "audited_login.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zcxtest {

PrivateTerminals::PrivateTerminals() {
    // "newinstance" separates this devpts from the host's, and ptmxmode=0666 lets the unprivileged
    // test user open the multiplexer.
    if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0)
        throw std::runtime_error(std::string("mount devpts on /dev/pts: ") + strerror(errno));
    if (mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
        const int error = errno;
        // The first mount is undone before throwing, because a destructor never runs for an object
        // whose constructor threw.
        umount("/dev/pts");
        throw std::runtime_error(std::string("bind /dev/pts/ptmx on /dev/ptmx: ") + strerror(error));
    }
}

PrivateTerminals::~PrivateTerminals() {
    umount("/dev/ptmx");
    umount("/dev/pts");
}

// For user "u" with uid 1000, gid 1000 and home /home/u, and shell /bin/sh, this gives "passwd
// u:x:1000:1000::/home/u:/bin/sh\n", with an empty comment field.
std::string PasswdAnswer(const TestUser& user, const std::string& shell) {
    return "passwd " + user.name + ":x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) +
           "::" + user.home + ":" + shell + "\n";
}

std::string AuditRequiredConfig(const TestUser& user) {
    return "cxd.watch.check.frequency=0\nnss.user.override.userlist=" + user.name + ":audit_required\n";
}

std::string PlayUserSteps(PtySession& pty, const std::vector<UserStep>& steps, int waitMs) {
    size_t seen = 0;
    for (const UserStep& step : steps) {
        if (!pty.WaitFor(step.waitFor, waitMs, seen))
            return "never saw \"" + step.waitFor + "\"; screen: " + pty.Output();
        // seen moves past the match, so the next step's text must appear after it; text already on
        // screen from earlier does not count again.
        seen = pty.Output().find(step.waitFor, seen) + step.waitFor.size();
        for (const std::string& key : step.keys) {
            pty.Type(key);
            usleep(150 * 1000);  // a separate read for each write
        }
    }
    return "";
}

PtyOptions InstalledShellOnTerminal(const TestUser& user, std::vector<std::string> argv) {
    PtyOptions options;
    options.program = kInstalledShell;
    options.argv = std::move(argv);
    options.env = LoginEnv(user);
    options.env["SHELL"] = kInstalledShell;
    options.asUser = true;
    options.user = user;
    return options;
}

}  // namespace zcxtest
