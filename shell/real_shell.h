// Deriving, validating and executing the user's real shell.
#pragma once

#include <string>

// The path of the real executable for a start under `name` (possibly with a leading '-'),
// or "" when none may be used.
std::string DeriveRealExecutable(const std::string& name);
// True when `path` is this program under another name (a link to it or a copy of it).
bool IsCxshLinkOrCopy(const std::string& path);
// True when the shell named by the daemon cannot be the real shell.
bool PreferredShellLooksWrong(const std::string& shell);
// Returns only when `shell` may be executed; otherwise ends in a fatal notice or the emergency prompt.
void CheckRealExecutable(const std::string& shell);
// The nesting depth from CX_CXSH_DEPTH, 0 when unset.
int GetExecDepth();
// Executes `executable` with the shell's argv[0] and `count` arguments; returns errno on failure.
int ExecUserShell(const char* executable, int count, char* const* arguments, char* const* envp);
// Closes what the session holds and runs the session's real shell in place; returns 1 on failure.
int RunUserExecutable(int argc, char** argv, char** envp);
