// The audit decision: the rules by which zcxsh drops out for starts that are not sessions worth
// auditing (display managers, file copies over ssh, start-up scripts, single-user maintenance).
#pragma once

#include <sys/types.h>

#include <string>

// Which rule decided; Audit when none applied.
enum class AuditVerdict : int {
    Audit,
    UserNotAudited,     // the user and the sudo user are both "no audit"
    NoTerminal,         // no terminal and nothing forces auditing
    ParentInSkipList,   // "cxsh.parent.skiplist"
    UserInSkipList,     // "cxsh.user.skiplist"
    CommandInSkipList,  // "-c" command without a terminal in "cxsh.ssh.command.skiplist"
    RcScript,           // a start-up script is being run
    Runlevel,           // not a multi-user runlevel
};

struct AuditDecision {
    AuditVerdict verdict = AuditVerdict::Audit;
    bool rewriteShell = false;  // SHELL is rewritten when dropping out
};

// How the runlevel rule finds the runlevel (GetCurrentRunlevel in the program).
using RunlevelDetector = int (*)(bool allowDaemon);

// The rules in their fixed order, for a start whose parent is named `parentName`. Sets the
// force-audit and sshd-no-terminal flags of the session. Does not drop out.
AuditDecision EvaluateAuditRules(int argc, char** argv, const std::string& parentName,
                                 RunlevelDetector runlevel);
// Returns when the session is to be audited; otherwise drops out, and the process ends.
void DecideAudit(int argc, char** argv, char** envp);

// True when the user is in "cxsh.user.skiplist"; a failed list query is logged at INFO.
bool IsUserInSkipList(const std::string& userName);

// The command name of the parent process; "unknown" when it cannot be read.
std::string GetParentProcessName();
// The command name of process `pid`, the same way.
std::string ProcessName(pid_t pid);
// The command name in a "/proc/<pid>/stat" text: between the first '(' and the next ')', at most
// 255 characters; "unknown" without them.
std::string ProcessNameFromStat(const std::string& statText);
// The base name of the first word of a "-c" command text, trailing slashes disregarded.
std::string CommandWord(const char* commandText);
