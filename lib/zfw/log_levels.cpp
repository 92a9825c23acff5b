/*
 * Translates between level names, level numbers and syslog priorities, and between facility names
 * and syslog facility values. A level number is its index in kLevels, so levelFromName and
 * levelSyslogPriority agree through that table. Names are matched exactly and case-sensitively
 * with strcmp.
 */
#include "zfw/log_levels.h"

#include <syslog.h>

#include <cstring>

namespace zfw {
namespace {

struct LevelEntry {
    const char* name;
    int priority;
};

// Order defines the level numbers; several levels share a syslog priority, e.g. TRACE, DEBUG and
// DIAG all map to LOG_DEBUG.
const LevelEntry kLevels[] = {
    {"TRACE", LOG_DEBUG}, {"DEBUG", LOG_DEBUG}, {"DIAG", LOG_DEBUG}, {"INFO", LOG_INFO},
    {"WARN", LOG_WARNING}, {"ERROR", LOG_ERR}, {"FATAL", LOG_EMERG}, {"DISABLED", LOG_EMERG},
};
constexpr int kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);

struct FacilityEntry {
    const char* name;
    int value;
};

const FacilityEntry kFacilities[] = {
    {"auth", LOG_AUTH},     {"authpriv", LOG_AUTHPRIV}, {"cron", LOG_CRON},     {"daemon", LOG_DAEMON},
    {"ftp", LOG_FTP},       {"kern", LOG_KERN},         {"lpr", LOG_LPR},       {"mail", LOG_MAIL},
    {"news", LOG_NEWS},     {"syslog", LOG_SYSLOG},     {"user", LOG_USER},     {"uucp", LOG_UUCP},
    {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},     {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},
    {"local4", LOG_LOCAL4}, {"local5", LOG_LOCAL5},     {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
};

}  // namespace

const char* levelName(int level) {
    // An out-of-range level gives null rather than a name.
    return level >= 0 && level < kLevelCount ? kLevels[level].name : nullptr;
}

int levelFromName(const char* name) {
    if (name == nullptr) return -1;
    // A null name is illegal (-1), while an empty name means INFO.
    if (*name == '\0') return LVL_INFO;
    for (int i = 0; i < kLevelCount; ++i)
        if (std::strcmp(kLevels[i].name, name) == 0) return i;
    return -1;
}

int levelSyslogPriority(int level) {
    // An out-of-range level is sent as LOG_INFO.
    return level >= 0 && level < kLevelCount ? kLevels[level].priority : LOG_INFO;
}

int facilityFromName(const char* name) {
    if (name == nullptr) return -1;
    for (const FacilityEntry& entry : kFacilities)
        if (std::strcmp(entry.name, name) == 0) return entry.value;
    // Unknown names give -1 and leave the choice of a default to the caller.
    return -1;
}

}  // namespace zfw
