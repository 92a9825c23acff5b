// Runlevel detection for the drop-out rules: the utmp run-level record, the runlevel program of
// systemd hosts and the audit daemon, tried in that order; and the rc-script test.
#pragma once

#include <cstddef>

constexpr char kRunlevelProgramPath[] = "/usr/share/zandrelpq/bin/cxgetrunlvl";
// A run-level record whose runlevel character is neither a digit nor 'S'/'s'.
constexpr int kRunlevelNotADigit = -256;

// The current runlevel from the first method that knows it (the daemon only when allowed);
// negative when none does.
int GetCurrentRunlevel(bool allowDaemon);
// True for runlevels 2 to 5. A negative runlevel is detected once more, with the daemon allowed.
bool IsMultiUserRunlevel(int runlevel);
// True when the resolved path lies under an rc location and the file begins with "#!".
bool IsRcScript(const char* path);

// The single methods. Each answers a runlevel 0 to 9 or a negative value for "unknown".
int GetCurrentRunlevelFromUtmp();
int GetCurrentRunlevelFromSystemd();
int GetCurrentRunlevelFromCxd();

// The utmp method on a database of the caller's choice.
int GetCurrentRunlevelFromUtmpFile(const char* utmpPath);
// The runlevel-program method on a program of the caller's choice.
int GetCurrentRunlevelFromProgram(const char* programPath);

// One entry of the method table.
struct RunlevelMethod {
    const char* name;  // as written in log lines
    int (*detect)();
    bool asksDaemon;
};
// GetCurrentRunlevel over a table of the caller's.
int GetCurrentRunlevelFrom(const RunlevelMethod* methods, size_t count, bool allowDaemon);
// IsMultiUserRunlevel with the second detection of the caller's.
bool IsMultiUserRunlevel(int runlevel, int (*detectAgain)(bool allowDaemon));

// How the runlevel is asked of the audit daemon. The daemon link lives in the shell, which
// fills this in at start; until then the daemon counts as unreachable.
struct CxdRunlevelLink {
    // 0 reachable, 1 stopped by the administrator, 2 unreachable.
    int (*checkAvailable)(int tries) = nullptr;
    // The daemon's runlevel; throws zfw::NotFoundException or zfw::SystemException on failure.
    int (*queryRunlevel)() = nullptr;
};
void SetCxdRunlevelLink(const CxdRunlevelLink& link);
// The runlevel-query part of GetCurrentRunlevelFromCxd with the number of tries given.
int GetCurrentRunlevelFromCxdWith(const CxdRunlevelLink& link, int tries);
