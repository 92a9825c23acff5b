// What the client context needs to create its log buffer: the program name and the threshold.
#pragma once

#include <cstddef>

struct Properties2Handle;

// The threshold by the logger-name rule: the key `loggerName`, then its parents by dropping the
// last dot-separated part, then `defaultLevel`; mapped by the level names. Null props (no
// configuration could be loaded): the default at once.
unsigned ClientLogThresholdFor(Properties2Handle* props, const char* loggerName,
                               const char* defaultLevel);

constexpr size_t CLIENT_PROGRAM_NAME_MAX = 63;
// The name between the first "(" and the next ")" of a stat line file such as
// "/proc/self/stat", at most 63 characters; "unknown" when unreadable. buf holds at least 64.
void ClientReadProgramName(const char* statPath, char* buf, size_t size);
