/*
 * Turns the cxd.* keys of a loaded property store into a CxdConfig, starting from the struct's
 * defaults and appending one warning line to *warnings for each value it cannot use. ReadCxdConfig
 * reads each key through IntAtLeast or Text, then checks ranges and names. Audit levels go through
 * ParseAuditLevel, which accepts a digit or a name. LoadCxdConfig loads the file, reads it and
 * deletes the store before returning the result.
 */
#include "cxd_config.h"

#include <strings.h>

#include <cstdlib>

#include "lrpc2/client_context.h"
#include "props/properties2.h"
#include "props/props_load_or_null.h"

namespace cxd {
namespace {

// Indexed by audit level: a name's position is the number ParseAuditLevel returns for it.
const char* const kLevelNames[] = {"audit_if_possible", "no_audit", "audit_required", "use_sysrights"};
// Indexed by logLevel, matching the 0 TRACE to 5 FATAL numbering of CxdConfig and LogLevel.
const char* const kLogLevels[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

// Keeps an integer key only when it is at least `least`; otherwise it returns `def` and adds a
// warning. For example, cxd.reply.timeout = 0 with least 1 gives the default 10 and the line
// "cxd.reply.timeout: 0 is below 1; using 10".
int IntAtLeast(Properties2Handle* props, const char* key, int def, int least, std::string* warnings) {
    const int value = getInt(props, key, def, nullptr);
    if (value >= least) return value;
    *warnings += std::string(key) + ": " + std::to_string(value) + " is below " + std::to_string(least) +
                 "; using " + std::to_string(def) + "\n";
    return def;
}

// A null result from the store also yields `def`, so the std::string is never built from a null
// pointer.
std::string Text(Properties2Handle* props, const char* key, const char* def) {
    const char* value = getPropertyWithDefault(props, key, def, nullptr);
    return value != nullptr ? value : def;
}

}  // namespace

// Accepts exactly one digit from 0 to 3 or one of the four names spelled exactly as listed; "4",
// "03" and "No_Audit" all give -1.
int ParseAuditLevel(const std::string& text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
    for (int level = 0; level < 4; ++level) {
        if (text == kLevelNames[level]) return level;
    }
    return -1;
}

CxdConfig ReadCxdConfig(Properties2Handle* props, std::string* warnings) {
    CxdConfig config;
    // The socket always lives in CX_SOCKET_DIR; cxd.socket only names the file inside it.
    config.socketPath = std::string(CX_SOCKET_DIR) + "/" + Text(props, "cxd.socket", CX_DEFAULT_SOCKET_NAME);
    config.spoolDir = Text(props, "cxd.spool.dir", config.spoolDir.c_str());
    // An empty or relative directory is replaced, so the spool path never depends on the working
    // directory.
    if (config.spoolDir.empty() || config.spoolDir[0] != '/') {
        *warnings += "cxd.spool.dir: \"" + config.spoolDir + "\" is not an absolute path; using /var/zandrelcx/spool\n";
        config.spoolDir = "/var/zandrelcx/spool";
    }
    config.syncInterval = IntAtLeast(props, "cxd.spool.sync.interval", config.syncInterval, 1, warnings);
    // Only negative values are replaced, so the casts to uint64_t never see a negative number;
    // zero passes for both sizes.
    config.minFreeMiB = static_cast<uint64_t>(IntAtLeast(props, "cxd.spool.minfree", 64, 0, warnings));
    config.maxSizeMiB = static_cast<uint64_t>(IntAtLeast(props, "cxd.spool.maxsize", 0, 0, warnings));
    config.replyTimeout = IntAtLeast(props, "cxd.reply.timeout", config.replyTimeout, 1, warnings);
    config.connectionsPerUid = IntAtLeast(props, "cxd.connections.per.uid", config.connectionsPerUid, 1, warnings);

    const std::string level = Text(props, "cxd.auditlevel.default", "audit_if_possible");
    config.defaultAuditLevel = ParseAuditLevel(level);
    if (config.defaultAuditLevel < 0) {
        *warnings += "cxd.auditlevel.default: unknown level \"" + level + "\"; using audit_if_possible\n";
        config.defaultAuditLevel = 0;
    }
    const ValueList* users = getValueList(props, "cxd.auditlevel.users", "", nullptr);
    // Each item is user:level split at the last colon, so "a:b:2" gives user "a:b" at level 2. A
    // later item for the same user overwrites an earlier one.
    for (int row = 0; row < valueListCount(users); ++row) {
        const char* raw = valueListItem(users, row, 0);
        const std::string item = raw != nullptr ? raw : "";
        const size_t colon = item.rfind(':');
        const int userLevel = colon == std::string::npos ? -1 : ParseAuditLevel(item.substr(colon + 1));
        // An item with no colon, with an empty user such as ":2", or with an unreadable level is
        // skipped.
        if (userLevel < 0 || colon == 0) {
            *warnings += "cxd.auditlevel.users: \"" + item + "\" is not user:level; skipped\n";
            continue;
        }
        config.userAuditLevels[item.substr(0, colon)] = userLevel;
    }
    const ValueList* permitted = getValueList(props, "cxd.permitted.users", "", nullptr);
    for (int row = 0; row < valueListCount(permitted); ++row) {
        if (const char* name = valueListItem(permitted, row, 0)) config.permittedUsers.insert(name);
    }

    // A least of -1 lets the -1 default through; values above 6 are rejected below, so the result
    // is -1 or 0..6.
    config.runlevelFallback = IntAtLeast(props, "cxd.runlevel.fallback", -1, -1, warnings);
    if (config.runlevelFallback > 6) {
        *warnings += "cxd.runlevel.fallback: " + std::to_string(config.runlevelFallback) + " is not a runlevel; using -1\n";
        config.runlevelFallback = -1;
    }

    const std::string forward = Text(props, "cxd.forward", "");
    config.forwardSyslog = forward == "syslog";
    // An empty value and "none" both turn forwarding off silently; any other value except syslog
    // also turns it off, but with a warning.
    if (!forward.empty() && forward != "none" && !config.forwardSyslog) {
        *warnings += "cxd.forward: unknown destination \"" + forward + "\"; nothing is forwarded\n";
    }
    config.forwardQueue = IntAtLeast(props, "cxd.forward.queue", config.forwardQueue, 1, warnings);

    const std::string log = Text(props, "cxd.log", "INFO");
    config.logLevel = -1;
    // The match ignores case, so "debug" gives 1; "WARN" is accepted as another spelling of
    // WARNING.
    for (int i = 0; i < 6; ++i) {
        if (strcasecmp(log.c_str(), kLogLevels[i]) == 0) config.logLevel = i;
    }
    if (strcasecmp(log.c_str(), "WARN") == 0) config.logLevel = 3;
    if (config.logLevel < 0) {
        *warnings += "cxd.log: unknown level \"" + log + "\"; using INFO\n";
        config.logLevel = 2;
    }
    return config;
}

CxdConfig LoadCxdConfig(std::string* warnings) {
    Properties2Handle* props = loadConfigOrNull(CX_CONFIG_FILE, PROPS_MODE_KEEP_REFS);
    CxdConfig config = ReadCxdConfig(props, warnings);
    deleteProps(props);
    return config;
}

}  // namespace cxd
