/*
 * Converts audit levels to and from their text forms and reads the three store-defined levels.
 * kLevelNames is indexed by the CxAuditLevel value, and both auditLevelName and auditLevelFromName
 * rely on that order. The store readers parse their text through parsedOr, so an unreadable value
 * falls back to a fixed level instead of surfacing kInvalidAuditLevel.
 */
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "props/properties2.h"
#include "zcxfw/cx_auditlevel.h"

namespace {

// Positions match CxAuditLevel values 0 to 3, so the enum value is the index.
constexpr const char* kLevelNames[] = {"audit_if_possible", "no_audit", "audit_required",
                                       "use_sysrights"};

// Maps any unparsable text, including null or "not_set", to fallback.
int parsedOr(const char* text, int fallback) {
    int level = auditLevelFromName(text);
    return level == kInvalidAuditLevel ? fallback : level;
}

}  // namespace

const char* auditLevelName(int level) {
    // Out-of-range levels, such as kInvalidAuditLevel, print as "not_set" instead of indexing past
    // the table.
    if (level < CXAL_AUDIT_IF_POSSIBLE || level > CXAL_USE_SYSRIGHTS) return kNotSet;
    return kLevelNames[level];
}

int auditLevelFromName(const char* text) {
    if (!text) return kInvalidAuditLevel;
    // The scan stops at one past the limit, so an over-long text is recognised without reading all
    // of it.
    size_t length = strnlen(text, kMaxUserPropertyText + 1);
    if (length > kMaxUserPropertyText || length == 0) return kInvalidAuditLevel;
    if (isdigit(static_cast<unsigned char>(text[0]))) {
        // Only 0 and 1 have a numeric form; the whole text must be the number.
        for (size_t i = 0; i < length; ++i) {
            if (!isdigit(static_cast<unsigned char>(text[i]))) return kInvalidAuditLevel;
        }
        errno = 0;
        // The all-digit check above already ran, so "01" gives 1 while "2" or "1x" give
        // kInvalidAuditLevel. ERANGE on a huge number is rejected too.
        unsigned long value = strtoul(text, nullptr, 10);
        if (errno == 0 && value <= CXAL_NO_AUDIT) return static_cast<int>(value);
        return kInvalidAuditLevel;
    }
    // The level loop runs only for text that starts with a non-digit; strcasecmp makes "NO_AUDIT"
    // equal to "no_audit".
    for (int level = CXAL_AUDIT_IF_POSSIBLE; level <= CXAL_USE_SYSRIGHTS; ++level) {
        if (strcasecmp(text, kLevelNames[level]) == 0) return level;
    }
    return kInvalidAuditLevel;
}

int userOverrideAuditLevel(Properties2Handle* props) {
    // "nss.user.override.auditlevel" wins. Only when it reads "not_set" is
    // "user.ignore.audit.level" consulted, and use_sysrights is the final fallback.
    const char* text = getPropertyWithDefault(props, kOverrideAuditLevelKey, kNotSet, nullptr);
    if (text && strcmp(text, kNotSet) == 0) {
        text = getPropertyWithDefault(props, kUserIgnoreAuditLevelKey, kNotSet, nullptr);
    }
    return parsedOr(text, CXAL_USE_SYSRIGHTS);
}

int altZoneAuditLevel(Properties2Handle* props) {
    const char* text =
        getPropertyWithDefault(props, kAltZoneAuditLevelKey, auditLevelName(CXAL_USE_SYSRIGHTS),
                               nullptr);
    return parsedOr(text, CXAL_USE_SYSRIGHTS);
}

int conflictAuditLevel(Properties2Handle* props) {
    // The compat switch forces use_sysrights whatever the conflict key holds.
    if (getBool(props, kAuditCompatKey, false, nullptr)) return CXAL_USE_SYSRIGHTS;
    const char* text = getPropertyWithDefault(props, kConflictAuditLevelKey,
                                              auditLevelName(CXAL_AUDIT_IF_POSSIBLE), nullptr);
    int level = parsedOr(text, CXAL_AUDIT_IF_POSSIBLE);
    // A configured use_sysrights is turned into audit_if_possible, so outside compat mode the
    // conflict level never defers again.
    return level == CXAL_USE_SYSRIGHTS ? CXAL_AUDIT_IF_POSSIBLE : level;
}
