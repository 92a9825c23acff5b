// Background processes started by this program itself (not the user's shell): their ids are kept so
// the relay loop can collect them once they end, without ever waiting.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Remembers a process started in the background.
void RegisterStartedProcess(pid_t pid);
// Collects every registered process that has ended (WNOHANG | WUNTRACED) and forgets it.
// Returns the number collected.
size_t ReapStartedProcesses();
// Number of registered processes not yet collected.
size_t StartedProcessCount();
