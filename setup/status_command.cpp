// status [--json]: the host's state; exit status 1 when something is broken.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "audited_shell.h"
#include "commands.h"
#include "config_check.h"
#include "daemon_queries.h"
#include "diversion.h"
#include "etc_shells.h"
#include "host_paths.h"
#include "json_writer.h"
#include "lrpc2/client_context.h"
#include "session_state.h"
#include "setup_error.h"
#include "shell_config.h"
#include "zcxfw/cx_common.h"
#include "zfw/osutil.h"
#include "zfw/selinux_context.h"

namespace {

struct HostStatus {
    bool referencePresent = false;
    // How many times kReferenceCopy appears in the listed shells: 0 when it is absent, 2 when it
    // is listed twice.
    int referenceListed = 0;
    std::vector<ShellState> shells;
    std::vector<std::string> divertedTo;  // per shell; "" when not diverted
    std::string socketPath;
    // Only asked when socketPath is known; false otherwise.
    bool daemonAnswers = false;
    bool noAutostart = false;
    bool continueMarker = false;
    bool continueConfigured = false;
    std::string osFamily;
    zfw::OSDescription os;
    std::string selinux;
    std::vector<ConfigFinding> findings;

    // A missing reference copy, any configuration finding or any Broken shell makes this false. A
    // daemon that does not answer and the continue-without-daemon settings are reported but never
    // affect it.
    bool Ok() const {
        if (!referencePresent || !findings.empty()) return false;
        for (const ShellState& shell : shells)
            if (shell.kind == ShellStateKind::Broken) return false;
        return true;
    }
};

// Answers "enabled" both when the library throws and when the state matches none of the three
// cases.
std::string SELinuxStateName() {
    try {
        switch (zfw::CurrentSELinuxState()) {
            case zfw::SELinuxState::kAbsent:
                return "absent";
            case zfw::SELinuxState::kDisabled:
                return "disabled";
            case zfw::SELinuxState::kEnabled:
                return "enabled";
        }
    } catch (const std::exception&) {
        // The host has SELinux but its library was refused: it cannot be disabled there.
    }
    return "enabled";
}

HostStatus Gather() {
    HostStatus status;
    // Present means executable by this process, not merely existing.
    status.referencePresent = access(kReferenceCopy, X_OK) == 0;
    // Audited shells that are not listed are appended after the listed ones, so the listed paths
    // keep their order and each audited path is added only once.
    std::vector<std::string> paths = ListedShells();
    status.referenceListed =
        static_cast<int>(std::count(paths.begin(), paths.end(), kReferenceCopy));
    for (const std::string& audited : AuditedShells())
        if (std::find(paths.begin(), paths.end(), audited) == paths.end()) paths.push_back(audited);
    // Diversions are queried once; without them every divertedTo entry is empty.
    const bool diversions = UsesDiversions();
    for (const std::string& path : paths) {
        status.shells.push_back(InspectShell(path));
        const std::string diverted = diversions ? DivertedName(path) : path;
        status.divertedTo.push_back(diverted != path ? diverted : "");
    }
    char socketPath[4096];
    // A return of 1 counts as success; on any other result socketPath stays empty and prints as
    // "(unknown)".
    if (Lrpc2BuildSocketNameFrom(gSession.props, socketPath, sizeof socketPath) == 1)
        status.socketPath = socketPath;
    status.noAutostart = access(kNoAutostartMarker, F_OK) == 0;
    // The ping is skipped when no socket name could be built.
    status.daemonAnswers = !status.socketPath.empty() &&
                           CheckCxdAvailableAt(status.socketPath.c_str(), "", 0) == CXD_AVAILABLE;
    status.continueMarker = access(kContWithoutCxdMarker, F_OK) == 0;
    status.continueConfigured = CfgBool("cxsh.cont.without.cxd", false);
    status.osFamily = zfw::DetectOSFamily();
    status.os = zfw::DetectOSRevision();
    status.selinux = SELinuxStateName();
    status.findings = CheckConfiguration(kConfigFile);
    return status;
}

void PrintJson(const HostStatus& status) {
    JsonWriter json;
    json.BeginObject().Member("ok", status.Ok());
    json.Key("reference_copy")
        .BeginObject()
        .Member("path", kReferenceCopy)
        .Member("present", status.referencePresent);
    json.Member("listed_in_etc_shells", status.referenceListed).EndObject();
    json.Key("shells").BeginArray();
    for (size_t i = 0; i < status.shells.size(); ++i) {
        const ShellState& shell = status.shells[i];
        json.BeginObject().Member("path", shell.path).Member("state", ShellStateName(shell.kind));
        json.Member("problem", shell.problem)
            .Member("enabled", shell.enabled)
            .Member("real_program", shell.realProgram);
        json.Member("diverted_to", status.divertedTo[i]).EndObject();
    }
    json.EndArray();
    json.Key("daemon")
        .BeginObject()
        .Member("socket", status.socketPath)
        .Member("answers", status.daemonAnswers);
    json.Member("noautostart", status.noAutostart).EndObject();
    json.Key("continue_without_daemon").BeginObject().Member("marker", status.continueMarker);
    json.Member("configured", status.continueConfigured).EndObject();
    json.Key("os").BeginObject().Member("family", status.osFamily).Member("name", status.os.name);
    json.Member("major", status.os.major)
        .Member("minor", status.os.minor)
        .Member("edition", status.os.edition);
    // Each EndObject closes the innermost open object: this one closes os, so selinux becomes a
    // member of the top-level object.
    json.EndObject().Member("selinux", status.selinux);
    json.Key("config").BeginObject().Member("path", kConfigFile).Key("findings").BeginArray();
    for (const ConfigFinding& finding : status.findings) {
        json.BeginObject().Member("key", finding.key).Member("kind", finding.kind);
        json.Member("message", finding.sentence).EndObject();
    }
    // Closes the findings array, the config object and the outer object, in that order.
    json.EndArray().EndObject().EndObject();
    fputs(json.Text().c_str(), stdout);
}

void PrintText(const HostStatus& status) {
    // The word is "times" for every count but 1, so 0 reads as "listed 0 times".
    printf("Reference copy: %s %s, listed %d time%s in %s.\n", kReferenceCopy,
           status.referencePresent ? "is present" : "is MISSING", status.referenceListed,
           status.referenceListed == 1 ? "" : "s", kEtcShells);
    printf("Shells:\n");
    for (size_t i = 0; i < status.shells.size(); ++i) {
        const ShellState& shell = status.shells[i];
        printf("  %-28s %s", shell.path.c_str(), ShellStateName(shell.kind));
        // The real program is shown only for audited shells other than the reference copy. The
        // diversion note is added only when divertedTo holds a name.
        if (shell.kind == ShellStateKind::Audited && shell.path != kReferenceCopy)
            printf(" (real program %s%s)", shell.realProgram.c_str(),
                   status.divertedTo[i].empty() ? "" : ", diverted there by the package manager");
        printf("\n");
        if (!shell.problem.empty()) printf("      %s\n", shell.problem.c_str());
    }
    printf("Daemon: socket %s, %s; the administrator's noautostart marker is %s.\n",
           status.socketPath.empty() ? "(unknown)" : status.socketPath.c_str(),
           status.daemonAnswers ? "answers a ping" : "does NOT answer a ping",
           status.noAutostart ? "set" : "not set");
    printf("Sessions continue without the daemon: marker %s %s, cxsh.cont.without.cxd %s.\n",
           kContWithoutCxdMarker, status.continueMarker ? "present" : "absent",
           status.continueConfigured ? "true" : "false");
    printf("Operating system: %s %s.%s (%s, %s).\n", status.os.name.c_str(),
           status.os.major.c_str(), status.os.minor.c_str(), status.os.edition.c_str(),
           status.osFamily.c_str());
    printf("SELinux: %s.\n", status.selinux.c_str());
    if (status.findings.empty()) printf("Configuration %s: in order.\n", kConfigFile);
    for (const ConfigFinding& finding : status.findings)
        printf("Configuration: %s\n", finding.sentence.c_str());
    printf(status.Ok() ? "Nothing is broken.\n" : "Something is broken: see above.\n");
}

}  // namespace

int StatusCommand(const Arguments& args) {
    bool json = false;
    for (const std::string& arg : args) {
        // Any argument other than --json is a usage error; --json given twice is accepted.
        if (arg != "--json") throw UsageError("status takes only --json.");
        json = true;
    }
    const HostStatus status = Gather();
    if (json) {
        PrintJson(status);
    } else {
        PrintText(status);
    }
    // The exit status follows Ok alone, whether text or JSON was printed.
    return status.Ok() ? kExitOk : kExitFailed;
}
