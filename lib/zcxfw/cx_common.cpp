/*
 * Decides who may work while auditing is impossible and removes the continuation marker. The
 * always-permitted checks differ only in where the list path comes from and where they log. The
 * path can come from a configuration object, a caller's store or the audit-level context. Every
 * variant passes the path to scanApuList, and an open failure grants nobody. The always-allowed
 * check loads a fresh store from a configuration file each call and releases it before returning.
 */
#include "zcxfw/cx_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lrpc2/client_context.h"
#include "props/client_props.h"
#include "props/properties2.h"
#include "zcxfw/cx_apu_list.h"
#include "zcxfw/cx_auditlevel_log.h"
#include "zcxfw/cx_scoped_context.h"
#include "zfw/log.h"
#include "zfw/properties.h"

namespace {

// A read error is only logged; the result is still scan.permitted as the scan reported it.
bool scanApuListLogged(zfw::Logger& logger, const char* path, const char* user) {
    ZFW_LOG(logger, zfw::LVL_DEBUG, "The path of apu.lst is %s", path);
    ApuScan scan = scanApuList(path, user);
    if (scan.openFailed) {
        ZFW_LOG(logger, zfw::LVL_DEBUG, "Cannot open APU list file (errno=%d) (security status=%d)",
                scan.openErrno, scan.securityStatus);
        return false;
    }
    if (scan.readFailed) {
        ZFW_LOG(logger, zfw::LVL_DEBUG, "Cannot get the next line from APU list (errno=%d)",
                scan.readErrno);
    }
    if (scan.everyone) ZFW_LOG(logger, zfw::LVL_DEBUG, "All local users are APU.");
    return scan.permitted;
}

}  // namespace

bool IsAlwaysPermittedLoginWith(zfw::Logger& logger, const CProperties2& config,
                                const char* user) {
    std::string path;
    // A path key missing from the configuration object falls back to the default list path.
    if (!config.lookup(kApuListPathKey, &path)) path = kApuListDefaultPath;
    return scanApuListLogged(logger, path.c_str(), user);
}

bool IsAlwaysPermittedLogin(zfw::Logger& logger, const char* user) {
    return IsAlwaysPermittedLoginWith(logger, *CProperties2::instance(), user);
}

bool IsAlwaysPermittedLoginFrom(zfw::Logger& logger, Properties2Handle* config, const char* user) {
    // Loading the process-wide object still configures the framework logger from the file.
    CProperties2::instance();
    const char* path = getPropertyWithDefault(config, kApuListPathKey, kApuListDefaultPath, nullptr);
    // A null lookup result falls back to the default path, so the scan never gets a null path.
    return scanApuListLogged(logger, path ? path : kApuListDefaultPath, user);
}

bool ZCXIsAlwaysPermittedLogin(ClientContext* lent, const char* user) {
    ScopedAuditLevelContext scoped(lent);
    ClientContext* ctx = scoped.get();
    LogBuffer* log = ctx->log;
    const char* path =
        getPropertyWithDefault(ctx->props, kApuListPathKey, kApuListDefaultPath, nullptr);
    // Guards against a null from the store lookup so the log and scanApuList get a real path.
    if (!path) path = kApuListDefaultPath;
    AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "path of apu.lst is %s", path);

    ApuScan scan = scanApuList(path, user);
    if (scan.openFailed) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "Cannot open APU list file: %s (security status=%d)",
                       strerror(scan.openErrno), scan.securityStatus);
        return false;
    }
    if (scan.readFailed) {
        AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "Cannot get the next line from APU list: %s",
                       strerror(scan.readErrno));
    }
    if (scan.everyone) AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "All local users are APU.");
    AUDITLEVEL_LOG(log, LOG_LEVEL_DEBUG, "user %s always permitted login: %s", user ? user : "",
                   scan.permitted ? "yes" : "no");
    return scan.permitted;
}

bool IsAlwaysAllowedUserIn(const char* configPath, const char* user) {
    if (!user || !*user) return false;
    // A file that cannot be loaded leaves an empty store, so only the default list applies.
    Properties2Handle* props = nullptr;
    // The load status is not checked; isStringInPropertyList gets whatever store results, and the
    // default list "root" applies if none was loaded.
    newPropsFromFile(&props, configPath, PROPS_MODE_KEEP_REFS);
    int status = 0;
    bool allowed = isStringInPropertyList(props, kAlwaysAllowedListKey, user,
                                          kAlwaysAllowedListDefault, &status);
    zfw::Logger& logger = zfw::Logger::get("util.properties");
    // Each message for the lookup status is written at INFO to the "util.properties" logger before
    // the store is freed.
    for (const std::string& line : propertyStatusMessages(kAlwaysAllowedListKey, status)) {
        ZFW_LOG(logger, zfw::LVL_INFO, "%s", line.c_str());
    }
    // The store is owned here and released before returning, so no reference to it outlives the
    // call.
    deleteProps(props);
    return allowed;
}

bool IsAlwaysAllowedUser(const char* user) { return IsAlwaysAllowedUserIn(CX_CONFIG_FILE, user); }

// lstat examines the marker path itself, not a symlink target, so a dangling link still counts as
// present and is unlinked. A stat failure other than ENOENT does not stop the unlink attempt.
bool DeleteContWithoutCxdFileAt(zfw::Logger& logger, const char* markerPath) {
    struct stat info;
    if (lstat(markerPath, &info) != 0 && errno == ENOENT) {
        ZFW_LOG(logger, zfw::LVL_INFO, "File %s does not exist.", markerPath);
        return true;
    }
    // ENOENT from unlink also counts as success, covering a marker removed between the two calls.
    if (unlink(markerPath) == 0 || errno == ENOENT) {
        ZFW_LOG(logger, zfw::LVL_INFO, "Succeeded to delete file %s .", markerPath);
        return true;
    }
    // errno is saved before logging so the reported error is the unlink failure.
    int error = errno;
    ZFW_LOG(logger, zfw::LVL_WARN,
            "Failed to delete file %s ! Errno: %d (%s). In case CX Daemon (cxd) is down, CX will "
            "not attempt to pause the audited sessions, and audit data meanwhile is purged. Delete "
            "the file manually, or run cxcontrol --zcxshHangWithoutCxd will bring CX back to "
            "normal.",
            markerPath, error, strerror(error));
    return false;
}

bool DeleteContWithoutCxdFile(zfw::Logger& logger) {
    return DeleteContWithoutCxdFileAt(logger, kContWithoutCxdMarker);
}
