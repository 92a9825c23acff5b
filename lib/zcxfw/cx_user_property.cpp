/*
 * Parses one user list entry of the form name-or-uid:level:uid:type into a UserProperty. The entry
 * is split on colons with blanks dropped, and each field present is read in turn. A field that
 * does not parse marks the entry malformed but still yields a record. parseUserPropertyWith turns
 * allocation failure into the error return, and parseUserProperty takes the log and the override
 * level from a client context.
 */
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lrpc2/client_context.h"
#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/cx_auditlevel_log.h"
#include "zcxfw/cx_user_property.h"

namespace {

constexpr size_t kMaxFields = 4;

bool startsWithDigit(const std::string& text) {
    return !text.empty() && isdigit(static_cast<unsigned char>(text[0]));
}

// A whole decimal number that fits a signed 32-bit uid.
bool parseUid(const std::string& text, long* uid) {
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    errno = 0;
    unsigned long value = strtoul(text.c_str(), nullptr, 10);
    // Rejects values above INT32_MAX: "2147483648" fails, while "2147483647" passes.
    if (errno == ERANGE || value > static_cast<unsigned long>(INT32_MAX)) return false;
    *uid = static_cast<long>(value);
    return true;
}

// Blanks are ignored anywhere; every colon separates, so an empty field keeps its place.
std::vector<std::string> splitFields(const char* entry) {
    // Starts with one empty field, so an empty entry yields one empty field. "alice :
    // high::aduser" yields "alice", "high", "" and "aduser".
    std::vector<std::string> fields(1);
    for (const char* p = entry; *p; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        if (*p == ':') {
            fields.emplace_back();
        } else {
            fields.back().push_back(*p);
        }
    }
    return fields;
}

int parseChecked(LogBuffer* log, int overrideLevel, const char* entry, UserProperty* record) {
    // strnlen stops at the limit, so a length equal to kMaxUserPropertyText means no terminator
    // was found in time, and the entry is rejected.
    size_t length = entry ? strnlen(entry, kMaxUserPropertyText) : 0;
    if (!entry || length >= kMaxUserPropertyText || !record) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG,
                       "WARN: Invalid input user property string parameter: %p %d",
                       static_cast<const void*>(entry), entry ? static_cast<int>(length) : -1);
        return 1;
    }

    UserProperty parsed;
    parsed.auditLevel = overrideLevel;
    bool malformed = false;

    std::vector<std::string> fields = splitFields(entry);
    // An entry with more than four fields is flagged malformed, yet its first four fields are
    // still parsed below.
    if (fields.size() > kMaxFields) malformed = true;

    const std::string& first = fields[0];
    // "1000" becomes uid 1000 with no user name, and "alice" becomes the user name.
    if (startsWithDigit(first)) {
        if (!parseUid(first, &parsed.uid)) malformed = true;
    } else {
        parsed.userName = first;
    }
    if (fields.size() > 1) {
        int level = auditLevelFromName(fields[1].c_str());
        // A level name that is not recognised falls back to the override level rather than failing
        // the entry.
        parsed.auditLevel = level == kInvalidAuditLevel ? overrideLevel : level;
    }
    if (fields.size() > 2 && !fields[2].empty()) {
        long uid = -1;
        // A bad third field sets uid to -1 and replaces any uid taken from the first field.
        if (!startsWithDigit(fields[2]) || !parseUid(fields[2], &uid)) malformed = true;
        parsed.uid = uid;
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        if (strcasecmp(fields[3].c_str(), "localuser") == 0) {
            parsed.userType = CX_USER_LOCAL;
        } else if (strcasecmp(fields[3].c_str(), "aduser") == 0) {
            parsed.userType = CX_USER_AD;
        } else {
            parsed.userType = CX_USER_UNKNOWN;
        }
    }

    // A malformed entry is only logged. The function still returns 0 and overwrites the record.
    if (malformed) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "WARN: invalid list entry format>>> %s", entry);
    }
    AUDITLEVEL_LOG(log, LOG_LEVEL_TRACE, "parsed user property: <%s>:%s:%ld:%d",
                   parsed.userName.c_str(), auditLevelName(parsed.auditLevel), parsed.uid,
                   parsed.userType);
    *record = std::move(parsed);
    return 0;
}

}  // namespace

int parseUserPropertyWith(LogBuffer* log, int overrideLevel, const char* entry,
                          UserProperty* record) {
    try {
        // The record is assigned only at the end of parseChecked, so a failed allocation during
        // splitting returns 1 before the record is written.
        return parseChecked(log, overrideLevel, entry, record);
    } catch (const std::bad_alloc&) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "WARN: user property could not be allocated");
        return 1;
    }
}

int parseUserProperty(ClientContext* ctx, const char* entry, UserProperty* record) {
    // A null context passes a null log and a null property set to userOverrideAuditLevel.
    return parseUserPropertyWith(ctx ? ctx->log : nullptr,
                                 userOverrideAuditLevel(ctx ? ctx->props : nullptr), entry, record);
}
