// Audit levels of users: from the skip list, the override list, the default level of users not
// listed, the conflict rule and, for users whose level defers to the directory, the directory
// client library. Also which users and uids may work while the audit daemon is down.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct ClientContext;
struct LogBuffer;
struct Properties2Handle;
class ZapiLibrary;
namespace zfw {
class Logger;
}

enum CxAuditLevel : int {
    CXAL_AUDIT_IF_POSSIBLE = 0,
    CXAL_NO_AUDIT = 1,
    CXAL_AUDIT_REQUIRED = 2,
    CXAL_USE_SYSRIGHTS = 3,
};
// Result of auditLevelFromName for a text that names no level.
constexpr int kInvalidAuditLevel = -1;

enum CxUserType : int { CX_USER_UNKNOWN = 0, CX_USER_LOCAL = 1, CX_USER_AD = 2 };

// Longest user name or level text accepted from a list entry.
constexpr size_t kMaxUserPropertyText = 4096;

// Configuration keys and their defaults.
constexpr char kSkipListKey[] = "cxsh.user.skiplist";
constexpr char kOverrideUserListKey[] = "nss.user.override.userlist";
constexpr char kUserIgnoreKey[] = "user.ignore";
constexpr char kUserIgnoreDefault[] = "file:/etc/zandrelpq/user.ignore";
constexpr char kUidIgnoreKey[] = "uid.ignore";
constexpr char kUidIgnoreDefault[] = "file:/etc/zandrelpq/uid.ignore";
constexpr char kOverrideAuditLevelKey[] = "nss.user.override.auditlevel";
constexpr char kUserIgnoreAuditLevelKey[] = "user.ignore.audit.level";
constexpr char kAltZoneAuditLevelKey[] = "nss.alt.zone.auditlevel";
constexpr char kAuditCompatKey[] = "nss.audit.compat";
constexpr char kConflictAuditLevelKey[] = "nss.user.conflict.auditlevel";
constexpr char kAuditLevelLogDestKey[] = "auditlevel.logdest";
constexpr char kAuditLevelLogDestDefault[] = "file /var/log/zandrelcx_client.log";
constexpr char kNotSet[] = "not_set";

// One parsed item of the override, user ignore or uid ignore list.
struct UserProperty {
    long uid = -1;  // -1 when the entry names none
    int auditLevel = CXAL_USE_SYSRIGHTS;
    int userType = CX_USER_LOCAL;
    std::string userName;  // empty when the entry names none
};

// "audit_if_possible", "no_audit", "audit_required", "use_sysrights"; "not_set" for any other.
const char* auditLevelName(int level);
// Case-insensitive level name, or the decimal numbers 0 and 1; kInvalidAuditLevel otherwise
// ("not_set" included).
int auditLevelFromName(const char* text);

// Levels read from the store (null store: defaults).
int userOverrideAuditLevel(Properties2Handle* props);
int altZoneAuditLevel(Properties2Handle* props);
int conflictAuditLevel(Properties2Handle* props);

// The audit-level context: a client context for ControlLog2 records whose log buffer sends each
// record as it is logged. With props null the main configuration file is loaded (a missing or
// unsafe file leaves an empty store, so every query answers its default); a store passed in is
// lent and stays the caller's. Returns 0, or the client context's failure code.
int initAuditLevelContext(ClientContext* ctx, Properties2Handle* props);
// As above with the configuration loaded from configPath (tests, tools).
int initAuditLevelContextFromFile(ClientContext* ctx, const char* configPath);
void releaseAuditLevelContext(ClientContext* ctx);

// 0 and the record filled when the entry parses (a malformed entry is logged and still parsed);
// 1 when it is rejected. ctx may be null (defaults, no log).
int parseUserProperty(ClientContext* ctx, const char* entry, UserProperty* record);

// 0 when user is in "cxsh.user.skiplist", 1 otherwise.
int isAuditUserSkipList(Properties2Handle* props, LogBuffer* log, const char* user);

// The configured level of user (never asks the directory). A null ctx means a temporary
// audit-level context for the call. No store or no user name gives CXAL_NO_AUDIT.
int getAuditLevel(ClientContext* ctx, const char* user);

// Whether user is in "user.ignore" / uid in "uid.ignore". A null ctx means a temporary context.
bool ZCXIsNonBlockingUser(ClientContext* ctx, const char* user);
bool ZCXIsNonBlockingUID(ClientContext* ctx, long uid);

// getAuditLevel with a temporary context; a level that defers to the directory is asked of the
// directory client library. Logs through logger at DEBUG.
int CXCGetAuditLevel(zfw::Logger& logger, const char* user);
// The same with the context (null: temporary) and the library loader given; the loader is asked
// for only when the level defers to the directory.
int resolveAuditLevel(zfw::Logger& logger, ClientContext* ctx,
                      const std::function<const ZapiLibrary&()>& zapi, const char* user);
