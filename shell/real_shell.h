// Deriving, validating and executing the user's real shell.
#pragma once

#include <string>

#include "fatal_notice.h"

// The path of the real executable for a start under `name` (possibly with a leading '-'),
// or "" when none may be used.
std::string DeriveRealExecutable(const std::string& name);
// True when `path` is this program under another name (a link to it or a copy of it).
bool IsCxshLinkOrCopy(const std::string& path);
// True when the shell named by the daemon cannot be the real shell.
bool PreferredShellLooksWrong(const std::string& shell);
// What the validation of a real executable found; `usable` when every check passed.
struct RealShellCheck {
    bool usable = true;
    bool notAbsolute = false;  // ends with status 1 and no notice
    FatalKind kind = FatalKind::Undetermined;
    std::string missingPath;  // for FatalKind::Missing
    int depth = 0;
};
// The checks of CheckRealExecutable, without acting on them.
RealShellCheck ValidateRealExecutable(const std::string& shell);
// Returns only when `shell` may be executed; otherwise ends in a fatal notice or the emergency prompt.
void CheckRealExecutable(const std::string& shell);
// The nesting depth from CX_CXSH_DEPTH, 0 when unset.
int GetExecDepth();
// Executes `executable` with the shell's argv[0] and `count` arguments; returns errno on failure.
int ExecUserShell(const char* executable, int count, char* const* arguments, char* const* envp);
// Closes what the session holds and runs the session's real shell in place; returns 1 on failure.
int RunUserExecutable(int argc, char** argv, char** envp);
