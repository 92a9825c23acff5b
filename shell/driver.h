// The session driver: the program's fixed order of decisions, from start to exit status.
#pragma once

// Loads the configuration into the session and opens the client log. Also run by the child
// after it has closed its descriptors.
void InitLogging();
// The whole session; returns the exit status.
int RunSession(int argc, char** argv, char** envp);
// The client-info log line.
void LogClientInfo();
