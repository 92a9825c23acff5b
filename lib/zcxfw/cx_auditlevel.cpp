/*
 * Works out a user's configured audit level and whether a user or uid is non-blocking, with every
 * list read from the context's store. Each public call goes through ScopedAuditLevelContext, which
 * uses the lent context or builds a temporary one. getAuditLevel checks the skip list first, then
 * the override list, falling back to the alternative-zone level. A use_sysrights result then
 * passes through the conflict rule. Each list item is parsed by parseUserPropertyWith with
 * userOverrideAuditLevel as its default level, and the first entry naming the user, compared
 * case-sensitively, decides.
 */
#include "zcxfw/cx_auditlevel.h"

#include <cstring>

#include "lrpc2/client_context.h"
#include "lrpc2/lrpc2_message_table.h"
#include "props/properties2.h"
#include "zcxfw/cx_auditlevel_log.h"
#include "zcxfw/cx_scoped_context.h"
#include "zcxfw/cx_user_property.h"

namespace {

constexpr char kLoggerKey[] = "log";
constexpr char kDefaultLogLevel[] = "INFO";

// False for both a null pointer and an empty string, so neither reaches a list scan.
bool hasName(const char* user) { return user && *user; }

// Records of getAuditLevel carry the procedure's historical name, which log readers search for.
#define GETLEVEL_LOG(buffer, level, ...) \
    AUDITLEVEL_LOG_AS(buffer, level, "ZCXGetOverrideAuditLevelForUser", __VA_ARGS__)

}  // namespace

// A null store defers to the main configuration file; a store passed in is handed to
// InitClientContext and not released here.
int initAuditLevelContext(ClientContext* ctx, Properties2Handle* props) {
    if (!props) return initAuditLevelContextFromFile(ctx, CX_CONFIG_FILE);
    int code = InitClientContext(ctx, Lrpc2GetMessageTable(), LRPC2_ID_CONTROL_LOG2, props,
                                 kAuditLevelLogDestKey, kAuditLevelLogDestDefault, kLoggerKey,
                                 kDefaultLogLevel);
    // Immediate mode is set only on success and only when a log buffer exists, so a failed init
    // leaves the context untouched.
    if (code == 0 && ctx->log) LogBufferSetImmediate(ctx->log);
    return code;
}

int initAuditLevelContextFromFile(ClientContext* ctx, const char* configPath) {
    // A missing or unsafe file leaves an empty store, so every query answers its default.
    int code = InitClientContextFromFile(ctx, configPath, Lrpc2GetMessageTable(),
                                         LRPC2_ID_CONTROL_LOG2, kAuditLevelLogDestKey,
                                         kAuditLevelLogDestDefault, kLoggerKey, kDefaultLogLevel);
    if (code == 0 && ctx->log) LogBufferSetImmediate(ctx->log);
    return code;
}

void releaseAuditLevelContext(ClientContext* ctx) { ReleaseClientContext(ctx); }

// The result is inverted: 0 means the user is listed and must not be audited, and 1 means audit as
// usual. A missing list or a null user therefore never skips auditing.
int isAuditUserSkipList(Properties2Handle* props, LogBuffer* log, const char* user) {
    int status = 0;
    const ValueList* list = getValueList(props, kSkipListKey, nullptr, &status);
    // The store status of the lookup is reported at INFO before the list is used, so access
    // problems show even when the list is absent.
    logStoreStatus(log, LOG_LEVEL_INFO, kSkipListKey, status);
    if (!list) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "No %s list value for checking user %s",
                       kSkipListKey, user ? user : "");
        return 1;
    }
    // This check comes after the list lookup, so the missing-list debug record is still written
    // for a null user, printed as an empty name.
    if (!user) return 1;
    for (int row = 0; row < valueListCount(list); ++row) {
        const char* item = valueListItem(list, row, 0);
        if (item && strcmp(item, user) == 0) {
            AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                           "user %s is in skip username list, It will not be audited.", user);
            return 0;
        }
    }
    return 1;
}

namespace {

// The first entry of the override list naming user, or the alternative-zone level.
int overrideListLevel(ClientContext* ctx, const char* user, bool* found) {
    // The list is chosen by "nss.user.override.userlist". Its default "not_set" means it is
    // unconfigured, and "user.ignore" with its default file is read instead. Any other value, or a
    // null lookup result, selects the override list itself with "not_set" as its fallback. In
    // every case the found flag is cleared before the scan.
    Properties2Handle* props = ctx->props;
    LogBuffer* log = ctx->log;
    const char* listKey = kUserIgnoreKey;
    const char* listDefault = kUserIgnoreDefault;
    const char* chosen = getPropertyWithDefault(props, kOverrideUserListKey, kNotSet, nullptr);
    if (!chosen || strcmp(chosen, kNotSet) != 0) {
        listKey = kOverrideUserListKey;
        listDefault = kNotSet;
    }
    GETLEVEL_LOG(log, LOG_LEVEL_DEBUG, "Reading auditlevel from <%s> list (default %s)", listKey,
                   listDefault);

    *found = false;
    const ValueList* list = getValueList(props, listKey, listDefault, nullptr);
    if (!list) {
        int level = altZoneAuditLevel(props);
        GETLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                       "No %s list value for checking user %s OR uid %ld, use alt zone audit "
                       "level %s",
                       listKey, user, -1L, auditLevelName(level));
        return level;
    }
    const int overrideLevel = userOverrideAuditLevel(ctx->props);
    for (int row = 0; row < valueListCount(list); ++row) {
        const char* item = valueListItem(list, row, 0);
        // A "not_set" item is only warned about; it still goes to the parser and may be accepted
        // like any other entry.
        if (item && strcmp(item, kNotSet) == 0) {
            GETLEVEL_LOG(log, LOG_LEVEL_DEBUG, "WARNING: bad record read from %s list: %s\n",
                           listKey, item);
        }
        UserProperty entry;
        if (parseUserPropertyWith(log, overrideLevel, item, &entry) != 0) {
            GETLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                           "WARN: %s: no user property for %s or uid %ld from parseUserProperty "
                           "for list %s!!",
                           "getAuditLevel", user, -1L, listKey);
            // A rejected entry is skipped rather than ending the scan, so later entries can still
            // match.
            continue;
        }
        // The first parsed entry with this exact name wins; any later duplicate is never seen.
        if (entry.userName == user) {
            *found = true;
            GETLEVEL_LOG(log, LOG_LEVEL_DEBUG, "User %s found in %s list with audit level %s",
                           user, listKey, auditLevelName(entry.auditLevel));
            return entry.auditLevel;
        }
    }
    // Reached when the list exists but names no one matching; the result equals the missing-list
    // case.
    int level = altZoneAuditLevel(props);
    GETLEVEL_LOG(log, LOG_LEVEL_DEBUG, "User %s not found in %s list, use alt zone audit level %s",
                   user, listKey, auditLevelName(level));
    return level;
}

// A user whose level defers to the directory but who is also in "user.ignore" gets the
// conflict level.
int applyConflictRule(ClientContext* ctx, const char* user, int level) {
    // The scan always reads "user.ignore", even when the override list was used, so a user can
    // conflict by appearing in both. For example, with no override list configured, a user found
    // in "user.ignore" at use_sysrights (3) is found here again and gets the conflict level,
    // audit_if_possible (0) by default.
    LogBuffer* log = ctx->log;
    const ValueList* list = getValueList(ctx->props, kUserIgnoreKey, kUserIgnoreDefault, nullptr);
    if (!list) {
        GETLEVEL_LOG(log, LOG_LEVEL_DEBUG, "No %s list value for checking conflicting user %s",
                       kUserIgnoreKey, user);
        return level;
    }
    const int overrideLevel = userOverrideAuditLevel(ctx->props);
    for (int row = 0; row < valueListCount(list); ++row) {
        UserProperty entry;
        if (parseUserPropertyWith(log, overrideLevel, valueListItem(list, row, 0), &entry) != 0) {
            GETLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                           "WARN: %s: no user property for %s from parseUserProperty for list %s!!",
                           "getAuditLevel", user, kUserIgnoreKey);
            continue;
        }
        if (entry.userName == user) {
            GETLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                           "conflicting user %s found in %s list, apply conflict audit level to %s",
                           user, kUserIgnoreKey, user);
            // The first matching entry is enough; its own level is ignored and replaced by the
            // store's conflict level.
            return conflictAuditLevel(ctx->props);
        }
    }
    return level;
}

}  // namespace

int getAuditLevel(ClientContext* lent, const char* user) {
    ScopedAuditLevelContext scoped(lent);
    ClientContext* ctx = scoped.get();
    // A context without a store answers no_audit without looking at any list.
    if (!ctx->props || !hasName(user)) return CXAL_NO_AUDIT;

    if (isAuditUserSkipList(ctx->props, ctx->log, user) == 0) {
        GETLEVEL_LOG(ctx->log, LOG_LEVEL_DEBUG, "User %s is in %s list, use audit level no_audit",
                       user, kSkipListKey);
        return CXAL_NO_AUDIT;
    }
    bool found = false;
    int level = overrideListLevel(ctx, user, &found);
    // Only use_sysrights is rechecked, so a user who resolved to a concrete level keeps it even
    // when listed in "user.ignore".
    if (level == CXAL_USE_SYSRIGHTS) level = applyConflictRule(ctx, user, level);
    GETLEVEL_LOG(ctx->log, LOG_LEVEL_DEBUG, "user %s %s, effective audit level: %s", user,
                   found ? "found" : "not found", auditLevelName(level));
    return level;
}

bool ZCXIsNonBlockingUser(ClientContext* lent, const char* user) {
    ScopedAuditLevelContext scoped(lent);
    ClientContext* ctx = scoped.get();
    LogBuffer* log = ctx->log;
    if (!hasName(user)) return false;
    // Unlike getAuditLevel, a missing store is not checked here; getValueList receives the
    // context's store as it is.
    const ValueList* list = getValueList(ctx->props, kUserIgnoreKey, kUserIgnoreDefault, nullptr);
    if (!list) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "No %s list value for checking user %s",
                       kUserIgnoreKey, user);
        return false;
    }
    bool nonBlocking = false;
    const int overrideLevel = userOverrideAuditLevel(ctx->props);
    // The !nonBlocking condition ends the loop at the first match, so the result cannot be reset
    // by a later row.
    for (int row = 0; row < valueListCount(list) && !nonBlocking; ++row) {
        UserProperty entry;
        if (parseUserPropertyWith(log, overrideLevel, valueListItem(list, row, 0), &entry) != 0) {
            AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                           "WARN: %s: no user property for %s from parseUserProperty for list %s!!",
                           "ZCXIsNonBlockingUser", user, kUserIgnoreKey);
            continue;
        }
        nonBlocking = entry.userName == user;
    }
    AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "%s: user %s is %s type.", "ZCXIsNonBlockingUser", user,
                   nonBlocking ? "non-blocking" : "blocking");
    return nonBlocking;
}

bool ZCXIsNonBlockingUID(ClientContext* lent, long uid) {
    ScopedAuditLevelContext scoped(lent);
    ClientContext* ctx = scoped.get();
    LogBuffer* log = ctx->log;
    // Reads "uid.ignore" with its default file; the list can only match entries whose parsed uid
    // is set.
    const ValueList* list = getValueList(ctx->props, kUidIgnoreKey, kUidIgnoreDefault, nullptr);
    if (!list) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "No %s list value for checking uid %ld",
                       kUidIgnoreKey, uid);
        return false;
    }
    bool nonBlocking = false;
    const int overrideLevel = userOverrideAuditLevel(ctx->props);
    for (int row = 0; row < valueListCount(list) && !nonBlocking; ++row) {
        UserProperty entry;
        if (parseUserPropertyWith(log, overrideLevel, valueListItem(list, row, 0), &entry) != 0) {
            AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                           "WARN: %s: no user property for uid %ld from parseUserProperty for "
                           "list %s!!",
                           "ZCXIsNonBlockingUID", uid, kUidIgnoreKey);
            continue;
        }
        // An entry without a uid must not match an unknown uid.
        nonBlocking = entry.uid >= 0 && entry.uid == uid;
    }
    AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "%s: uid %ld is %s type.", "ZCXIsNonBlockingUID", uid,
                   nonBlocking ? "non-blocking" : "blocking");
    return nonBlocking;
}
