// Getting out of the way: running the real shell in place of zcxsh, unaudited.
#pragma once

// Rewrites SHELL when asked, reports the session event and executes the real shell in place.
// Returns the exit status (1) only when the real shell could not be executed.
int DropOut(int argc, char** argv, char** envp, bool rewriteShell);
// True when the user may go on unaudited after auditing failed: an always-allowed user, a user
// (and sudo user) whose audit is not required, or a user with the always-permitted login right.
bool MayContinueUnaudited();
// Ends the start with status 1 and a log line when a file of the policy could not be read for
// lack of descriptors or memory: such a start is neither dropped out nor let go unaudited.
[[noreturn]] void EndForResourceFailure();
