// Level and facility tables of the framework logger.
#pragma once

namespace zfw {

enum LogLevelIndex : int {
    LVL_TRACE = 0,
    LVL_DEBUG = 1,
    LVL_DIAG = 2,
    LVL_INFO = 3,
    LVL_WARN = 4,
    LVL_ERROR = 5,
    LVL_FATAL = 6,
    LVL_DISABLED = 7,
};

// A logger setting stored as this value is taken from the nearest ancestor.
constexpr int kInherited = -1;

// Show-more flags: which source details a record names.
enum ShowMoreFlag : int { SHOW_FILE = 1, SHOW_LINE = 2, SHOW_FUNCTION = 4 };

// "TRACE" ... "DISABLED"; null for a level outside the table.
const char* levelName(int level);
// Exact match of a level name; "" means INFO; -1 for anything else (null included).
int levelFromName(const char* name);
// Syslog priority (without facility) of a level; LOG_INFO for a level outside the table.
int levelSyslogPriority(int level);
// Standard syslog facility value for a name such as "auth" or "local3"; -1 when unknown.
int facilityFromName(const char* name);

}  // namespace zfw
