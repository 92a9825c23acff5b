#include "audit_decision.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cxsh_log.h"
#include "daemon_queries.h"
#include "drop_out.h"
#include "parent_identity.h"
#include "props/properties2.h"
#include "session_state.h"
#include "shell_config.h"
#include "zcxfw/cx_runlevel.h"

namespace {

constexpr char kParentKeepEnvDefault[] = "gdm-binary gdm-session-wor kdm sdt_shell";
constexpr char kParentSkipListDefault[] = "sapstartsrv gdm-binary gdm-session-wor kdm sdt_shell";
constexpr char kCommandSkipListDefault[] = "scp rsync sftp-server";
constexpr size_t kMaxProcessName = 255;

// A list question on the session's store; without one, a temporary empty store answers from
// the default list, so the status stays that of a real query.
bool ListHas(const char* key, const std::string& item, const char* defaultList, int* status) {
    *status = 0;
    if (gSession.props != nullptr)
        return isStringInPropertyList(gSession.props, key, item.c_str(), defaultList, status);
    Properties2Handle* empty = nullptr;
    const int created = newProps(&empty, PROPS_MODE_KEEP_REFS);
    const bool found = isStringInPropertyList(created == 0 ? empty : nullptr, key, item.c_str(),
                                              defaultList, status);
    deleteProps(empty);
    return found;
}

// List queries of the decision ignore the status: a broken list file answers from the key's
// default list, silently.
bool InList(const char* key, const std::string& item, const char* defaultList) {
    int status = 0;
    return ListHas(key, item, defaultList, &status);
}

bool HasOutputTerminal() {
    return !gSession.channels[STDOUT_INDEX].parentTtyName.empty() ||
           !gSession.channels[STDERR_INDEX].parentTtyName.empty();
}

// A start that reads from a terminal is interactive, wherever its output goes ("su 2>&1 | cat").
bool HasTerminal() { return gSession.channels[STDIN_INDEX].type == TTY_TYPE || HasOutputTerminal(); }

// Options that make a shell read its commands from standard input or be interactive: with one of
// them the script argument after it does not decide what the shell runs.
bool ReadsCommandsFromInput(const char* option) {
    if (std::strncmp(option, "--", 2) == 0) return true;  // --rcfile, --init-file, ... may too
    return std::strpbrk(option + 1, "si") != nullptr;
}

AuditDecision Decided(AuditVerdict verdict, bool rewriteShell) {
    return AuditDecision{verdict, rewriteShell};
}

}  // namespace

std::string ProcessNameFromStat(const std::string& statText) {
    const size_t open = statText.find('(');
    if (open == std::string::npos) return "unknown";
    const size_t close = statText.find(')', open + 1);
    if (close == std::string::npos) return "unknown";
    return statText.substr(open + 1, std::min(close - open - 1, kMaxProcessName));
}

std::string GetParentProcessName() {
    return ProcessName(getppid());
}

std::string ProcessName(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "unknown";
    std::string text;
    char buffer[512];
    ssize_t n;
    while (text.size() < 4096 &&
           ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text.empty() ? "unknown" : ProcessNameFromStat(text);
}

std::string CommandWord(const char* commandText) {
    std::string text = commandText != nullptr ? commandText : "";
    const size_t begin = text.find_first_not_of(" \t\n\r\f\v");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_first_of(" \t\n\r\f\v", begin);
    std::string word =
        text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    while (word.size() > 1 && word.back() == '/') word.pop_back();
    const size_t slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

bool IsUserInSkipList(const std::string& userName) {
    int status = 0;
    const bool found = ListHas("cxsh.user.skiplist", userName, nullptr, &status);
    gSession.propsStatus = status;
    LogPropertyStatus(CXL_INFO, "cxsh.user.skiplist", status);
    return found;
}

AuditDecision EvaluateAuditRules(int argc, char** argv, const std::string& parentName,
                                 RunlevelDetector runlevel) {
    gSession.forceAudit = false;
    CxLog(CXL_DEBUG, "The parent process name is %s.", parentName.c_str());

    // Whether the parent is the program its name says is asked only of a name that a parent list
    // holds: for any other name the answer changes nothing, and asking reads /proc three times.
    const auto trusted = [&parentName]() {
        if (gSession.parentNameCheck != nullptr) {
            // Checked on the process whose name was read, and only while it is still the parent:
            // one that has gone meanwhile left its child to another process (init, say), whose
            // facts must not vouch for the name.
            const pid_t parent = gSession.parentPid;
            gSession.parentNameTrusted =
                gSession.parentNameCheck(parent, parentName) && getppid() == parent;
            gSession.parentNameCheck = nullptr;
            if (!gSession.parentNameTrusted)
                CxLog(CXL_DEBUG, "Parent %s is not the program its name says, the parent lists do not apply.",
                      parentName.c_str());
        }
        return gSession.parentNameTrusted;
    };
    const bool rewriteShell =
        !parentName.empty() && !(InList("cxsh.parent.keep.env", parentName, kParentKeepEnvDefault) && trusted());
    if (rewriteShell)
        CxLog(CXL_DEBUG, "In case of dropping out, environment variable $SHELL will be set.");

    if (gSession.auditLevel == NO_AUDIT && gSession.sudoAuditLevel == NO_AUDIT) {
        CxLog(CXL_DEBUG, "Dropping out: This is a login shell and the user is not audited");
        return Decided(AuditVerdict::UserNotAudited, rewriteShell);
    }

    gSession.forceAudit = getBool(gSession.props, "cxsh.allinvoked", false, nullptr);
    if (InList("cxsh.force.audit", gSession.realShell, nullptr)) gSession.forceAudit = true;

    if (!HasTerminal()) {
        if (getBool(gSession.props, "cxsh.ssh.notty.login.force.audit", true, nullptr) &&
            parentName == "sshd" && argc == 1) {
            CxLog(CXL_DEBUG, "parent is sshd and we should force audit.");
            gSession.forceAudit = true;
            gSession.sshdNoTerminal = true;
        } else if (!gSession.forceAudit) {
            CxLog(CXL_DEBUG, "No TTY, we don't want to interfere, dropping out");
            return Decided(AuditVerdict::NoTerminal, rewriteShell);
        }
    } else if (!HasOutputTerminal()) {
        // Typed on a terminal, shown through a pipe: the output must be recorded as well.
        gSession.forceAudit = true;
    }

    if (!parentName.empty() && InList("cxsh.parent.skiplist", parentName, kParentSkipListDefault) && trusted()) {
        CxLog(CXL_DEBUG, "Parent %s is in skip list, dropping out.", parentName.c_str());
        return Decided(AuditVerdict::ParentInSkipList, rewriteShell);
    }

    if (IsUserInSkipList(gSession.userName)) {
        CxLog(CXL_DEBUG, "User %s is in skip list, dropping out.", gSession.userName.c_str());
        return Decided(AuditVerdict::UserInSkipList, rewriteShell);
    }

    if (argc >= 3 && strcmp(argv[1], "-c") == 0) {
        const std::string command = CommandWord(argv[2]);
        if (!HasTerminal() &&
            InList("cxsh.ssh.command.skiplist", command, kCommandSkipListDefault)) {
            CxLog(CXL_DEBUG, "Ssh command is %s, found in skip list, dropping out.",
                  command.c_str());
            return Decided(AuditVerdict::CommandInSkipList, rewriteShell);
        }
    }

    if ((argc >= 2 && IsRcScript(argv[1])) ||
        (argc >= 3 && argv[1][0] == '-' && !ReadsCommandsFromInput(argv[1]) && IsRcScript(argv[2])))
        return Decided(AuditVerdict::RcScript, rewriteShell);

    const int current = runlevel(true);
    CxLog(CXL_DEBUG, "Runlevel is: %d", current);
    if (IsMultiUserRunlevel(current, runlevel)) return Decided(AuditVerdict::Audit, rewriteShell);
    CxLog(CXL_DEBUG, "Runlevel %d is unacceptable. Dropping out.", current);
    return Decided(AuditVerdict::Runlevel, rewriteShell);
}

void DecideAudit(int argc, char** argv, char** envp) {
    // The runlevel detection of the product library reaches the daemon through the shell's link.
    CxdRunlevelLink link;
    link.checkAvailable = CheckCxdAvailable;
    link.queryRunlevel = QueryCxdRunlevel;
    SetCxdRunlevelLink(link);
    gSession.parentPid = getppid();
    const std::string parentName = ProcessName(gSession.parentPid);
    gSession.parentNameCheck = ParentNameIsTrusted;
    const AuditDecision decision = EvaluateAuditRules(argc, argv, parentName, GetCurrentRunlevel);
    if (decision.verdict == AuditVerdict::Audit) return;
    // Defaults that stand in for a file the caller's limits kept closed must not let the start
    // drop out: the rules would then answer for a policy nobody wrote.
    if (propsResourceFailures() > 0) EndForResourceFailure();
    exit(DropOut(argc, argv, envp, decision.rewriteShell));
}
