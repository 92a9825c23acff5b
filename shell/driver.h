// The session driver: the program's fixed order of decisions, from start to exit status.
#pragma once

#include <functional>
#include <string>

// Loads the configuration into the session and opens the client log. Also run by the child
// after it has closed its descriptors.
void InitLogging();
// The whole session; returns the exit status.
int RunSession(int argc, char** argv, char** envp);
// The client-info log line.
void LogClientInfo();

// The shell a start will validate, from the steps between the audit levels and the validation.
struct StartShell {
    bool endForDaemon = false;  // the daemon is away and the user may not go on: status 2
    std::string shell;
};
// Resolves the audit levels and the always-permitted right of the session's user, obtains the
// preferred shell for the daemon's availability (CheckCxdAvailable's answer, asked once, after
// the audit levels) and turns it into the shell to validate. Shared by the session and by the
// administrator's explanation of a start.
StartShell DecideStartShell(const std::function<int()>& availability);
