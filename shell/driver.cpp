/*
 * Drives one shell session from start to exit status. RunSession loads the configuration and
 * client log, records argc, argv and envp in gSession, and resolves the audit levels and the shell
 * through DecideStartShell. It then prepares the environment markers, creates the channels and
 * opens the audit backend. Depending on the backend's answer, the session forks the user's shell
 * under audit, drops out by executing the real shell unaudited with a CX_AUDIT digit giving the
 * reason, or ends with a status. gSession is the state every step reads and writes, so the audit
 * levels must be resolved before any MayContinueUnaudited check.
 */
#include "driver.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audit_decision.h"
#include "child_start.h"
#include "cxsh_log.h"
#include "daemon_queries.h"
#include "drop_out.h"
#include "env_markers.h"
#include "lrpc2be.h"
#include "masking.h"
#include "outage_prompts.h"
#include "path_util.h"
#include "process_guard.h"
#include "props/properties2.h"
#include "props/props_load_or_null.h"
#include "real_shell.h"
#include "session_state.h"
#include "shell_config.h"
#include "tty_channels.h"
#include "zcxfw/audit_trail_proxy_libloader.h"
#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/cx_common.h"
#include "zfw/exception.h"
#include "zfw/log.h"
#include "zfw/log_destination.h"

namespace {

// Loaded by InitLogging into gSession.props, which may stay null; RunSession checks for a null
// props before rewriting SHELL.
const char kConfigPath[] = "/etc/zandrelcx/zandrelcx.conf";
// Appears only in the debug line that lists the start's arguments.
const char kVersionBanner[] = "ZandrelCX 3.3.1-335";

// Sets gSession.programName from argv[0] and maps two odd forms. A bare "-" becomes "-/bin/sh",
// which keeps the leading dash of a login name. A name beginning with INITSH becomes /sbin/sh when
// that exists, else /bin/sh. A null argv0 is taken as an empty name and kept as is.
void AdoptProgramName(const char* argv0) {
    std::string given = argv0 != nullptr ? argv0 : "";
    if (given == "-") {
        CxLog(CXL_DEBUG, "Working around SuSE 8 exec bug, using argv[0] = /bin/sh instead of '-' [original: '%s']",
              given.c_str());
        gSession.programName = "-/bin/sh";
    } else if (given.compare(0, 6, "INITSH") == 0) {
        CxLog(CXL_DEBUG,
              "Working around Solaris init calls us INITSH, using argv[0] = /sbin/sh instead of '-' [original: '%s']",
              given.c_str());
        gSession.programName = PathExists("/sbin/sh") ? "/sbin/sh" : "/bin/sh";
    } else {
        gSession.programName = given;
    }
    CxLog(CXL_DEBUG, "program name: %s\n", gSession.programName.c_str());
}

// Fills gSession.auditLevel, sudoAuditLevel and alwaysPermitted. MayContinueUnaudited and
// MayUseEmergencyPrompt read exactly these, so this must run before any failure path asks whether
// the user may go on. The sudo level is looked up only when a sudo user was recorded.
void ResolveAuditLevels() {
    zfw::Logger& logger = zfw::Logger::get("zcx.cxsh");
    gSession.auditLevel = CXCGetAuditLevel(logger, gSession.userName.c_str());
    CxLog(CXL_DEBUG, "The current user: %s, audit level: %d", gSession.userName.c_str(), gSession.auditLevel);
    if (!gSession.sudoUser.empty()) {
        gSession.sudoAuditLevel = CXCGetAuditLevel(logger, gSession.sudoUser.c_str());
        CxLog(CXL_DEBUG, "The sudo user: %s, audit level: %d", gSession.sudoUser.c_str(), gSession.sudoAuditLevel);
    }
    // An exception from the always-permitted lookup does not end the start; it only leaves the
    // right off, so a right that can't be confirmed counts as denied.
    try {
        if (IsAlwaysPermittedLoginFrom(logger, gSession.props, gSession.userName.c_str())) {
            gSession.alwaysPermitted = true;
            CxLog(CXL_DEBUG, "The current user %s has the always permitted login right.", gSession.userName.c_str());
        }
    } catch (...) {
        gSession.alwaysPermitted = false;
        CxLog(CXL_DEBUG,
              "Determine whether the user is always permitted login failed. The current user %s will not "
              "have the always permitted login right.",
              gSession.userName.c_str());
    }
}

// Runs a shell query, logging its exceptions as the preferred-shell step does.
template <typename Query>
std::string GuardedShellQuery(Query query) {
    try {
        return query();
    } catch (const zfw::NotFoundException& e) {
        CxLog(CXL_DEBUG, "User not found: %s", e.what());
    } catch (const zfw::SystemException& e) {
        CxLog(CXL_DEBUG, "%s", e.what());
    } catch (...) {
        CxLog(CXL_DEBUG, "Unknown exception");
    }
    // Every caught exception yields an empty shell, which DecideStartShell later replaces with
    // /bin/sh.
    return "";
}

// Chooses the preferred shell by the daemon's availability. 0 asks the daemon for the shell of
// gSession.uid, 1 (daemon stopped by the administrator) gives an empty shell, and any other value
// is handled after the switch. There, only a non-blocking user at AUDIT_IF_POSSIBLE may go on,
// with a shell derived from the program name. Everyone else gets *endSession set, which RunSession
// turns into exit status 2.
std::string ObtainPreferredShell(int availability, bool* endSession) {
    switch (availability) {
        case 0:
            return GuardedShellQuery([] {
                std::string shell;
                QueryPreferredShell(static_cast<uid_t>(gSession.uid), &shell);
                CxLog(CXL_DEBUG, "Cxd returns user's shell: %s", shell.c_str());
                return shell;
            });
        case 1:
            CxLog(CXL_DEBUG, "Couldn't query cxd for user's shell, as cxd has been stopped by administrator");
            return "";
        default:
            break;
    }
    if (!(ZCXIsNonBlockingUser(nullptr, gSession.userName.c_str()) && gSession.auditLevel == AUDIT_IF_POSSIBLE)) {
        CxLog(CXL_DEBUG, "Couldn't query cxd for user's shell, and program exits now");
        *endSession = true;
        return "";
    }
    CxLog(CXL_DEBUG, "Couldn't query cxd for user's shell, non-blocking user allowed to continue");
    // Records that the shell came from the caller's own program name, not the daemon;
    // FatalNoticeOffersPrompt then withholds the emergency prompt for any fatal notice in this
    // session.
    gSession.shellFromCaller = true;
    return GuardedShellQuery([] {
        // A derived path that doesn't exist yields an empty string, which DecideStartShell turns
        // into /bin/sh.
        std::string shell = DeriveRealExecutable(gSession.programName);
        if (!PathExists(shell)) {
            CxLog(CXL_DEBUG, "user real shell <%s> doesn't exist.  Fall back to O/S shell", shell.c_str());
            return std::string();
        }
        CxLog(CXL_DEBUG, "dead cxd user real shell: %s", shell.c_str());
        return shell;
    });
}

// A shell put under audit by the link method is a link to this program, with its real program
// kept beside it under the real extension: that program is the real shell, or every user of the
// shell would meet the "self" notice.
std::string RealProgramBehindLink(const std::string& shell) {
    if (shell.empty() || !IsCxshLinkOrCopy(shell)) return shell;
    // The extension comes from shell.real.extension and defaults to ".cxaudit", so /bin/bash is
    // looked up as /bin/bash.cxaudit; when that file is absent the shell is returned unchanged.
    const std::string real = shell + CfgText("shell.real.extension", ".cxaudit");
    if (!PathExists(real)) return shell;
    CxLog(CXL_DEBUG, "The shell %s is a link to or a copy of zcxsh; its real program is %s.", shell.c_str(),
          real.c_str());
    return real;
}

// Returns the base name of programName: "-/bin/sh" has its last '/' at index 5 and gives "sh", and
// a name without any '/' is returned whole. RunSession passes it to MakeUserTerminalRaw.
std::string AuditTarget() {
    size_t slash = gSession.programName.rfind('/');
    return slash == std::string::npos ? gSession.programName : gSession.programName.substr(slash + 1);
}

// Leaves audit-free: the real shell replaces this process. Returns only when that failed.
int DropOutWith(int marker) {
    // The digit records why auditing was abandoned (2 to 7, see AuditMarkerValue). It is written
    // before DropOut so the real shell inherits it; DropOut is also told to rewrite SHELL.
    SetAuditMarker(gSession.envp, marker);
    return DropOut(gSession.argc, gSession.argv, gSession.envp, true);
}

// Audited means the backend is open and the session goes on to fork. DroppedOut carries DropOut's
// return, which is seen only when the real shell could not be executed. Ended stops the session
// with *status after CleanUp.
enum class OpenOutcome { Audited, DroppedOut, Ended };

// Opens the audit backend and keeps retrying while it answers no disk or spool limit and the user
// must be audited. A SpoolFullPrompt answer of 2 ends the session with status 0; any other answer
// tries Open again. A user who may continue unaudited leaves the loop at once, and reason then
// fills the drop-out log line.
OpenOutcome OpenBackend(int argc, char** argv, int* status) {
    int result;
    std::string reason;
    for (;;) {
        CxLog(CXL_TRACE, "calling open on backend");
        result = gSession.backend->Open(gSession.unixSessionId, gSession.parentTtyName.c_str(),
                                        gSession.loginRecordTtyName.c_str(), gSession.programName.c_str(),
                                        argc, argv, gSession.envp);
        if (result != BE_OPEN_NO_DISK && result != BE_OPEN_SPOOL_LIMIT) break;
        if (MayContinueUnaudited()) {
            reason = "user (" + gSession.userName + ") is always allowed or is not audit required.";
            CxLog(CXL_DEBUG, "No Need To Hang. Because user (%s) is always allowed or is not audit required.",
                  gSession.userName.c_str());
            break;
        }
        // The prompt is told 1 for a full disk and 2 for a reached spool limit.
        if (SpoolFullPrompt(result == BE_OPEN_NO_DISK ? 1 : 2) == 2) {
            *status = 0;
            return OpenOutcome::Ended;
        }
    }
    CxLog(CXL_TRACE, "open returned %d", result);
    // A connection that failed for lack of descriptors is the caller's doing (its limits), not the
    // daemon's absence or its answer: it never lets the user go on unaudited.
    const bool starved = result != BE_OPEN_OK && DescriptorsExhausted();
    if (starved) {
        CxLog(CXL_ERROR,
              "Corvix could not connect to the Corvix daemon because the process ran out of file descriptors: "
              "%s (%d).",
              strerror(EMFILE), EMFILE);
        // Forcing BE_OPEN_FAILED keeps a starved open out of the skip and spool drop-out cases
        // below, and the !starved test then also blocks the unaudited continuation, so it can only
        // end with status 1.
        result = BE_OPEN_FAILED;
    }
    // The no-disk and spool-limit cases are reached only after MayContinueUnaudited let the loop
    // break, so reason is always filled there. Each drop-out writes its own digit: 3 for skip, 5
    // for no disk, 6 for spool limit, and 4 below for any other failure.
    switch (result) {
        case BE_OPEN_OK:
            return OpenOutcome::Audited;
        case BE_OPEN_SKIP:
            CxLog(CXL_DEBUG, "dropping out of the way, backend was told to skip this session.");
            *status = DropOutWith(3);
            return OpenOutcome::DroppedOut;
        case BE_OPEN_NO_DISK:
            CxLog(CXL_DEBUG,
                  "Dropping out of the way. Corvix run out of disk space for spooling audit data, and %s.",
                  reason.c_str());
            *status = DropOutWith(5);
            return OpenOutcome::DroppedOut;
        case BE_OPEN_SPOOL_LIMIT:
            CxLog(CXL_DEBUG,
                  "Dropping out of the way. Corvix's spooling database size reached upper limit, and %s.",
                  reason.c_str());
            *status = DropOutWith(6);
            return OpenOutcome::DroppedOut;
        default:
            break;
    }
    if (!starved && MayContinueUnaudited()) {
        CxLog(CXL_WARN,
              "Corvix was unable to initialize its communication with the Corvix daemon, or opening backend "
              "otherwise failed. The current user (%s) is allowed to continue. Corvix will start the user's "
              "executable (%s) and is not audited.",
              gSession.userName.c_str(), gSession.realShell.c_str());
        *status = DropOutWith(4);
        return OpenOutcome::DroppedOut;
    }
    // argv[0] is used only for the message; an empty argument list shows an empty name.
    const char* argv0 = argc > 0 ? argv[0] : "";
    fprintf(stderr,
            "Corvix was unable to establish communication with the Corvix daemon. As %s is audited and you "
            "(%s) are not an always-allowed user, your session cannot continue.\n",
            argv0, gSession.userName.c_str());
    CxLog(CXL_ERROR,
          "Corvix was unable to establish communication with the Corvix daemon.  As %s is audited and you "
          "(%s) are not an always-allowed user, your session cannot continue.",
          argv0, gSession.userName.c_str());
    // The user must press Enter before the session ends, so the refusal message stays on screen.
    PressEnterToContinue();
    *status = 1;
    return OpenOutcome::Ended;
}

// Passes the backend's session id on in two places: the CX_SESSION_ID entry of gSession.envp and
// this process's own environment. A null id changes neither, so the empty "CX_SESSION_ID=" that
// ExpandEnvironment may have added stays as it is.
void PublishSessionId() {
    const char* id = gSession.backend->GetSessionId();
    CxLog(CXL_DEBUG, "Ready to execute shell. Session ID: %s", id != nullptr ? id : "<NULL>");
    if (id == nullptr) return;
    SetSessionIdMarker(gSession.envp, id);
    std::string entry = std::string("CX_SESSION_ID=") + id;
    // putenv keeps the pointer it is given instead of copying the text, so the strdup'd string
    // must stay allocated; it is never freed.
    putenv(strdup(entry.c_str()));
}

// Tears down in a fixed order: stop relaying signals, end a child that stopped early, close the
// backend, restore the terminal, close the parent-side descriptors, wait for the child, then
// release masking and the configuration. The status becomes 1 after a forced stop or broken pipe.
// A reaped child's non-negative status overrides both; for example, status 0 with child status 3
// returns 3.
int CleanUp(int status) {
    CxLog(CXL_TRACE, "cleaning up");
    ResetRelaySignals();
    EndChildSessionAfterEarlyStop();
    if (gSession.backend != nullptr) {
        CxLog(CXL_TRACE, "closing backend");
        gSession.backend->Close();
    }
    RestoreUserTerminal();
    CloseParentSideFds();
    WaitForChild();
    ReleaseOutputMasking();
    if (gSession.forcedStop || gSession.brokenPipe) status = 1;
    deleteProps(gSession.props);
    gSession.props = nullptr;
    if (gSession.childPid > 0 && gSession.childReaped && gSession.childStatus >= 0) {
        CxLog(CXL_DEBUG, "sub process %d returned status %d, doing the same", gSession.childPid,
              gSession.childStatus);
        status = gSession.childStatus;
    } else {
        CxLog(CXL_DEBUG, "zcxsh finished, returning status: %d", status);
    }
    return status;
}

}  // namespace

StartShell DecideStartShell(const std::function<int()>& availability) {
    ResolveAuditLevels();
    // A level read from defaults because the caller's limits kept a policy file closed is no level.
    if (propsResourceFailures() > 0) EndForResourceFailure();
    StartShell start;
    // When endForDaemon comes back set, the shell is left empty and the caller must not use it.
    std::string shell = ObtainPreferredShell(availability(), &start.endForDaemon);
    if (start.endForDaemon) return start;
    // A suspicious answer is only logged; the shell is kept and still goes through the empty and
    // link steps below.
    if (PreferredShellLooksWrong(shell)) {
        CxLog(CXL_DEBUG, "cxd says the preferred shell is \"%s\". It doesn't look right. Continue derive shell.",
              shell.c_str());
    } else {
        CxLog(CXL_DEBUG, "cxd says the preferred shell is \"%s\"", shell.c_str());
    }
    if (shell.empty()) {
        shell = "/bin/sh";
        CxLog(CXL_DEBUG, "empty shell is replaced with %s shell", shell.c_str());
    }
    shell = RealProgramBehindLink(shell);
    CxLog(CXL_DEBUG, "derived shell: %s", shell.c_str());
    start.shell = shell;
    return start;
}

// Loads the configuration first, because the log level is read from it. The sink starts at INFO.
// The upper-cased "log" setting then selects the matching name's index in kNames as the threshold,
// from TRACE 0 to ERROR 4; "debug", for example, becomes threshold 1. Any unmatched text leaves
// INFO.
void InitLogging() {
    int status = 0;
    gSession.props = loadConfigOrNull(kConfigPath, PROPS_MODE_KEEP_REFS, &status);
    gSession.propsStatus = status;
    int code = 0;
    // The client log goes to syslog under the auth facility, tags each line with the process id
    // and, through LOG_CONS, falls back to the console when syslog can't be reached.
    gSession.log = logSinkOpenSyslog("zcx.cxsh", LOG_AUTH, LOG_PID | LOG_CONS, &code);
    // The framework logger shares this connection instead of opening one under its own identity.
    zfw::LogDestination::instance().noteSyslogOpen();
    logSinkSetThreshold(gSession.log, LOG_LEVEL_INFO);
    std::string level = CfgText("log", "INFO");
    for (char& c : level) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    for (unsigned i = 0; i < 5; ++i) {
        if (level == kNames[i]) logSinkSetThreshold(gSession.log, i);
    }
}

// Builds the line in a fixed 1024-byte buffer, which snprintf truncates when the values are
// longer; an empty TTY name shows as "None" and an unset TERM as an empty text.
void LogClientInfo() {
    const char* term = getenv("TERM");
    const std::string& tty = gSession.channels[STDIN_INDEX].parentTtyName;
    char info[1024];
    snprintf(info, sizeof info, "Real user: %s TTY: %s uid: %ld Executable: %s TERM: %s",
             gSession.userName.c_str(), tty.empty() ? "None" : tty.c_str(), gSession.uid,
             gSession.realShell.c_str(), term != nullptr ? term : "");
    CxLog(CXL_DEBUG, "client info: %s", info);
}

int RunSession(int argc, char** argv, char** envp) {
    InitLogging();
    // The framework logger is configured from the same "log" setting as the client log, with the
    // same INFO default.
    zfw::Logger::configureFromSingleProperty("log", CfgText("log", "INFO").c_str());
    InitSessionState();
    gSession.envp = envp;
    gSession.argc = argc;
    gSession.argv = argv;

    // SUDO_USER is read only when cxsh.check.sudouser is on; otherwise sudoUser stays empty and
    // only the login user's audit level is looked up.
    if (CfgBool("cxsh.check.sudouser", false)) {
        const char* sudoUser = getenv("SUDO_USER");
        if (sudoUser != nullptr) gSession.sudoUser = sudoUser;
    }
    if (CxLogEnabled(CXL_DEBUG)) {
        CxLog(CXL_DEBUG, "zcxsh (%s) starting with %d args", kVersionBanner, argc);
        for (int i = 0; i < argc; ++i) CxLog(CXL_DEBUG, "  arg[%d]: %s", i, argv[i]);
    }
    // The program name must be set before DecideStartShell, which may derive the shell from it,
    // and before AuditTarget.
    AdoptProgramName(argc > 0 ? argv[0] : nullptr);

    if (CfgBool("cxd.watch.enabled", true)) CxLog(CXL_DEBUG, "Detected watchdog is enabled in configuration.");

    // The daemon wakes for the ping's connection while the audit levels are resolved.
    BeginCxdConnection();
    const StartShell start =
        DecideStartShell([] { return CheckCxdAvailable(CfgInt("cxd.watch.check.frequency", 20)); });
    // Exit status 2 means the daemon is away and this user may not go on without it.
    if (start.endForDaemon) exit(2);
    const std::string shell = start.shell;
    const std::string auditTarget = AuditTarget();
    CheckRealExecutable(shell);
    LogClientInfo();
    gSession.realShell = shell;

    // ExpandEnvironment first makes sure CX_AUDIT, CX_CXSH_DEPTH and CX_SESSION_ID entries exist
    // in gSession.envp, because the later setters only replace entries and never add them. An
    // inherited depth is then raised by one; a start without one keeps the added
    // "CX_CXSH_DEPTH=1".
    ExpandEnvironment(&gSession.envp);
    IncrementExecDepth();
    DecideAudit(argc, argv, gSession.envp);
    // The session is marked audited (1) up front; each drop-out below overwrites this with its own
    // reason digit.
    SetAuditMarker(gSession.envp, 1);

    // If the channels can't be created, an errno that IsResourceError accepts never allows an
    // unaudited drop-out, only status 1. Otherwise a user who may continue drops out with digit 2.
    if (!CreateChannels()) {
        int error = errno;
        bool mayContinue = MayContinueUnaudited() && !IsResourceError(error);
        LogChannelFailure(mayContinue, error);
        if (!mayContinue) return 1;
        return DropOutWith(2);
    }
    SetUpSessionContext();
    LoadOutputMasking();

    // Made only once the session is known to be audited: its connection to the daemon is the
    // one the session starts on, and a drop-out needs none.
    CxLog(CXL_TRACE, "opening backend");
    // The backend is a function-local static, so the pointer kept in gSession stays valid after
    // RunSession returns.
    static LRPC2Backend backend;
    gSession.backend = &backend;

    int status = 0;
    switch (OpenBackend(argc, argv, &status)) {
        case OpenOutcome::DroppedOut:
            return status;
        case OpenOutcome::Ended:
            return CleanUp(status);
        case OpenOutcome::Audited:
            break;
    }

    gSession.stdinFlushDelay = CfgUInt("cxsh.stdin.flush.delay", 0);
    gSession.stdoutFlushDelay = CfgUInt("cxsh.stdout.flush.delay", 0);
    // From here on the user's terminal is raw, so every exit path must restore it, through CleanUp
    // or directly.
    MakeUserTerminalRaw(auditTarget);
    // This mirrors the channel failure above, except that the refused case goes through CleanUp
    // and the allowed case first restores the raw terminal before dropping out with digit 7.
    if (!CreateSignalPipe()) {
        int error = errno;
        bool mayContinue = MayContinueUnaudited() && !IsResourceError(error);
        LogSignalPipeFailure(mayContinue, error);
        if (!mayContinue) return CleanUp(1);
        // The real shell must find the terminal as the caller left it, not raw.
        RestoreUserTerminal();
        return DropOutWith(7);
    }
    CreateContinuePipe();
    PublishSessionId();
    // Reports the session start with the parent process name and the output TTY name.
    SendAuditTrailEvent("Zandrel Commands", 200, 8, GetParentProcessName().c_str(), 8,
                        gSession.channels[STDOUT_INDEX].parentTtyName.c_str(), 0);
    // SHELL is rewritten when no configuration was loaded, or when cxsh.shell.env.var.set is on,
    // which is its default.
    if (gSession.props == nullptr || CfgBool("cxsh.shell.env.var.set", true)) SetShellVariable(gSession.envp);

    // A negative ForkUserShell result gives status 0; otherwise the parent side's status goes to
    // CleanUp, where a reaped child's status can still replace it.
    status = ForkUserShell() < 0 ? 0 : RunParentSide();
    return CleanUp(status);
}
