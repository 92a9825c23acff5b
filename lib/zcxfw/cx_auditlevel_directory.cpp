/*
 * Asks the directory client library for a user's audit level once the configured level defers to
 * it. resolveAuditLevel calls getAuditLevel first and calls the library loader only for
 * use_sysrights. directoryAuditLevel checks that the library offers the lookup, opens a session
 * through ZapiSession and queries the level. Every failure, including an exception from the
 * library wrapper, yields use_sysrights, so the caller's answer never gets stricter or looser than
 * "defer".
 */
#include <exception>

#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/zapi_library.h"
#include "zfw/log.h"

namespace {

constexpr int kSessionMode = 1;
constexpr int kSessionFlags = 16;

// Accepts only the four enum values 0 to 3; anything else from the library counts as a failed
// lookup.
bool isAuditLevel(int level) {
    return level >= CXAL_AUDIT_IF_POSSIBLE && level <= CXAL_USE_SYSRIGHTS;
}

// Closes the library session however the lookup ends.
class ZapiSession {
public:
    explicit ZapiSession(const ZapiLibrary& zapi) : zapi_(zapi) {}
    // The session is closed only when Open stored a handle. The destructor swallows exceptions so
    // that unwinding from a failed lookup cannot throw a second time.
    ~ZapiSession() {
        if (!session_) return;
        try {
            zapi_.SessionClose(session_);
        } catch (const std::exception&) {
            // The function table was complete enough to open the session; nothing to report.
        }
    }
    ZapiSession(const ZapiSession&) = delete;
    ZapiSession& operator=(const ZapiSession&) = delete;
    // A status of 0 from SessionOpen is success; on failure session_ keeps whatever the call left,
    // and the destructor closes it only if it is non-null.
    bool Open() { return zapi_.SessionOpen(kSessionMode, kSessionFlags, &session_) == 0; }
    ZpqSession get() const { return session_; }

private:
    const ZapiLibrary& zapi_;
    ZpqSession session_ = nullptr;
};

int directoryAuditLevel(zfw::Logger& logger, const ZapiLibrary& zapi, const char* user) {
    try {
        // Checked before any session is opened, so an older library costs no session.
        if (!zapi.AuditLevelAvailable()) {
            ZFW_LOG(logger, zfw::LVL_DEBUG,
                    "ZAPI does not support retrieving audit levels. Upgrade ZPQ to make it "
                    "available.");
            return CXAL_USE_SYSRIGHTS;
        }
        ZapiSession session(zapi);
        if (!session.Open()) {
            ZFW_LOG(logger, zfw::LVL_DEBUG, "ZAPI failed in session open for user %s.", user);
            return CXAL_USE_SYSRIGHTS;
        }
        int level = -1;
        // A level outside the scale would leave the caller with no rule to apply.
        if (zapi.GetAuditLevel(session.get(), user, &level) != 0 || !isAuditLevel(level)) {
            ZFW_LOG(logger, zfw::LVL_DEBUG, "ZAPI failed to lookup audit level for user %s.", user);
            return CXAL_USE_SYSRIGHTS;
        }
        ZFW_LOG(logger, zfw::LVL_DEBUG, "Get audit level for user %s from peldrix successfully: %s.",
                user, auditLevelName(level));
        return level;
    } catch (const std::exception& e) {
        ZFW_LOG(logger, zfw::LVL_DEBUG,
                "Get audit level from peldrix failed for user. Throw an exception: %s", e.what());
        return CXAL_USE_SYSRIGHTS;
    }
}

}  // namespace

// The loader is invoked only after getAuditLevel returns use_sysrights, so a configured level
// never loads the library.
int resolveAuditLevel(zfw::Logger& logger, ClientContext* ctx,
                      const std::function<const ZapiLibrary&()>& zapi, const char* user) {
    int level = getAuditLevel(ctx, user);
    if (level != CXAL_USE_SYSRIGHTS) return level;
    return directoryAuditLevel(logger, zapi(), user);
}

int CXCGetAuditLevel(zfw::Logger& logger, const char* user) {
    // ZapiLibrary::GetInstance is the loader, and a null context makes getAuditLevel build a
    // temporary audit-level context.
    return resolveAuditLevel(logger, nullptr, ZapiLibrary::GetInstance, user);
}
