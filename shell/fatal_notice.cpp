/*
 * Builds and issues the notice shown when the real shell cannot be started. The four cases are: no
 * shell determined, nesting too deep, shell missing or not executable, and shell being this
 * program itself. IssueFatalNotice formats the text, writes it to stderr and the log, then either
 * exits with status 1 or hands over to EmergencyPrompt, so it never returns. The prompt is offered
 * only to root by effective uid, to always-allowed users and to users with the always-permitted
 * right. It is never offered when the failure came from the nesting depth or from a shell derived
 * from the caller's program name.
 */
#include "fatal_notice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cxsh_log.h"
#include "session_state.h"
#include "zcxfw/cx_common.h"

namespace {

// Both backup locations are only named in the notice's tail; this code neither reads nor checks
// them.
const char kBackup1[] = "/usr/share/zandrelpq/bin/cx.emergency.shell";
const char kBackup2[] = "/etc/zandrelcx/cx.emergency.shell";

// Each notice is a lead, a middle and a tail joined into one format string, so every case's
// snprintf arguments must follow the %s and %d order of exactly that join.
const char kLeadUndetermined[] =
    "Corvix was run as %s and was unable to determined the real executable to run. ";
const char kLeadNested[] =
    "Corvix was run as %s and determined that the real executable to run is %s, however execution "
    "of %s has caused a nested execution of the Corvix shell %d levels deep. ";
const char kLeadMissing[] =
    "Corvix was run as %s and determined that the real executable to run is %s, however %s does not "
    "seem to exist, or the current user does not have appropriate execute permissions to start it. ";
const char kLeadSelf[] =
    "Corvix was run as %s and determined that the real executable to run is %s, however %s is either "
    "a link to zcxsh, or a copy of zcxsh.  As a result, execution of %s would cause an infinite loop. ";
const char kMiddlePrompt[] =
    "Corvix will now provide an emergency prompt.  Please use this prompt to either replace %s with a "
    "known good shell binary (for instance: from media, backups or network), ";
const char kMiddleNoPrompt[] =
    "Please contact your administrator to either replace %s with a known good shell binary (for "
    "instance: from media, backups or network), ";
const char kExtraMissing[] = "modify the execute permissions on %s, ";
const char kTail[] =
    "or to manually disable auditing.  Note that as auditing for %s is currently broken, it is "
    "recommended that you avoid execution of any scripts which are interpreted by %s.\n\n Corvix "
    "tries to maintain a backup copy of the default system shell, while this shell is not currently "
    "available, you may be able to mount the appropriate filesystem to retrieve and use that copy in "
    "recovery operations.  Copies are kept in the following locations: %s and %s";

}  // namespace

bool MayUseEmergencyPrompt() {
    return geteuid() == 0 || IsAlwaysAllowedUser(gSession.userName.c_str()) || gSession.alwaysPermitted;
}

std::string FormatFatalNotice(FatalKind kind, bool withPrompt, const std::string& programName,
                              const std::string& shell, const std::string& missingPath, int depth) {
    const char* middle = withPrompt ? kMiddlePrompt : kMiddleNoPrompt;
    const char* p = programName.c_str();
    const char* s = shell.c_str();
    std::string format;
    // The notice is built in 2048 bytes; snprintf truncates anything longer.
    char buffer[2048];
    switch (kind) {
        case FatalKind::Undetermined:
            format = std::string(kLeadUndetermined) + middle + kTail;
            // Six conversions: the program name fills the lead, the middle's path and both names
            // in the tail, followed by the two backup paths.
            snprintf(buffer, sizeof buffer, format.c_str(), p, p, p, p, kBackup1, kBackup2);
            break;
        case FatalKind::Nested:
            format = std::string(kLeadNested) + middle + kTail;
            // Nine conversions: the lead takes the program, the shell twice and the depth; the
            // shell goes in the middle, the program twice in the tail, then the backups.
            snprintf(buffer, sizeof buffer, format.c_str(), p, s, s, depth, s, p, p, kBackup1, kBackup2);
            break;
        case FatalKind::Missing:
            // The missing case adds the permissions sentence between middle and tail.
            format = std::string(kLeadMissing) + middle + kExtraMissing + kTail;
            // The checked path goes in the lead's third slot, and the shell in the middle and the
            // permissions sentence.
            snprintf(buffer, sizeof buffer, format.c_str(), p, s, missingPath.c_str(), s, s, p, p,
                     kBackup1, kBackup2);
            break;
        case FatalKind::Self:
            format = std::string(kLeadSelf) + middle + kTail;
            // The lead names the shell three times after the program, then the shell fills the
            // middle.
            snprintf(buffer, sizeof buffer, format.c_str(), p, s, s, s, s, p, p, kBackup1, kBackup2);
            break;
    }
    return buffer;
}

bool FatalNoticeOffersPrompt(FatalKind kind) {
    // The prompt is an unaudited command loop: it repairs the system's own files, never a failure
    // that the caller's own values (the nesting depth, a derived shell) brought about.
    const bool causedByCaller = kind == FatalKind::Nested || gSession.shellFromCaller;
    return MayUseEmergencyPrompt() && !causedByCaller;
}

void IssueFatalNotice(FatalKind kind, const std::string& shell, const std::string& missingPath, int depth) {
    const bool withPrompt = FatalNoticeOffersPrompt(kind);
    std::string notice = FormatFatalNotice(kind, withPrompt, gSession.programName, shell, missingPath, depth);
    fprintf(stderr, "%s\n", notice.c_str());
    fflush(stderr);
    CxLog(CXL_ERROR, "%s", notice.c_str());
    // Without a prompt the process ends here with status 1. With one, EmergencyPrompt only ever
    // ends by exiting, so control never comes back to the caller.
    if (!withPrompt) exit(1);
    EmergencyPrompt();
}
