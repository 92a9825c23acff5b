/*
 * Loads the optional audit-trail proxy library with dlopen, resolves its five entry points, checks
 * its version and then forwards events through it. SendAuditTrailEvent takes the process-wide
 * loader from instance(). While that loader is not usable, instance() retries initialise() on
 * every call. SendAuditTrailEventVia then adds the current user name and pid and hands the event
 * to atProxySetAuditTrailEvent, which wraps it in a fresh library context. The handle, the three
 * state flags and the function pointers are all read and written under one recursive mutex that
 * every loader shares.
 */
#include "zcxfw/audit_trail_proxy_libloader.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "zfw/log.h"

namespace {

zfw::Logger& LoaderLog() {
    return zfw::Logger::get("atproxy.libloader");
}

// Guards the creation of the loader, its flags, its library handle and every call into the
// library, so events from different threads are serialised. Recursive because instance access
// initialises under the lock it already holds.
std::recursive_mutex& LoaderMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Minimum version handed to the library's own check; the library decides whether its version
// satisfies it.
constexpr int kMinimumMajor = 1;
constexpr int kMinimumMinor = 0;
constexpr int kMinimumPatch = 0;

// dlsym answers null for a symbol the library lacks, so the returned pointer is null and
// resolveSymbols reports the failure.
template <typename Fn>
Fn Resolve(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

// initialise() runs on every call, not only the first. It returns at once for a usable loader, so
// a library that was missing or refused is tried again on the next event. The static shared_ptr
// lives until static destruction, when the destructor closes the library.
std::shared_ptr<ATProxyLibLoader> ATProxyLibLoader::instance() {
    std::lock_guard<std::recursive_mutex> lock(LoaderMutex());
    static std::shared_ptr<ATProxyLibLoader> loader;
    if (!loader) loader = std::make_shared<ATProxyLibLoader>(kAuditTrailProxyLibraryPath);
    loader->initialise();
    return loader;
}

ATProxyLibLoader::ATProxyLibLoader(std::string path) : path_(std::move(path)) {}

// The lock keeps dlclose from running while another thread is inside a library call.
ATProxyLibLoader::~ATProxyLibLoader() {
    std::lock_guard<std::recursive_mutex> lock(LoaderMutex());
    unload();
}

bool ATProxyLibLoader::isUsable() const {
    std::lock_guard<std::recursive_mutex> lock(LoaderMutex());
    return loaded_ && resolved_ && versionAccepted_;
}

// Callers already hold the mutex. The function pointers are cleared with the handle because after
// dlclose they would point into unmapped code.
void ATProxyLibLoader::unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    loaded_ = resolved_ = versionAccepted_ = false;
    getVersion_ = nullptr;
    checkVersion_ = nullptr;
    initContext_ = nullptr;
    freeContext_ = nullptr;
    setEvent_ = nullptr;
}

// Each flag is set only after its own step succeeds. A failed step therefore leaves isUsable()
// false, and the next initialise() starts over from unload(). The lock is recursive because
// isUsable() and atProxyCheckVersion() take it again.
bool ATProxyLibLoader::initialise() {
    std::lock_guard<std::recursive_mutex> lock(LoaderMutex());
    if (isUsable()) return true;
    // A library refused earlier is closed first, so a replaced file is really loaded anew.
    unload();
    if (!loadLibrary()) return false;
    loaded_ = true;
    // When a symbol is missing, resolved_ stays false and the handle stays open until the next
    // initialise() unloads it.
    if (resolveSymbols()) {
        resolved_ = true;
        versionAccepted_ = atProxyCheckVersion(kMinimumMajor, kMinimumMinor, kMinimumPatch);
    }
    return isUsable();
}

// stat first tells a missing file, logged with errno, apart from one dlopen rejects, logged with
// dlerror's text. RTLD_LOCAL keeps the library's symbols out of the global namespace.
bool ATProxyLibLoader::loadLibrary() {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) {
        ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG,
                "Failed to locate audit trail proxy library %s (errno=%d)", path_.c_str(), errno);
        return false;
    }
    handle_ = dlopen(path_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror may answer null, so an empty text stands in for the %s argument.
        const char* reason = dlerror();
        ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG,
                "Failed to load audit trail proxy library %s, reason: %s", path_.c_str(),
                reason != nullptr ? reason : "");
        return false;
    }
    return true;
}

bool ATProxyLibLoader::resolveSymbols() {
    getVersion_ = Resolve<ATProxyGetVersionFn>(handle_, "ATProxyGetVersion");
    checkVersion_ = Resolve<ATProxyCheckVersionFn>(handle_, "ATProxyCheckVersion");
    initContext_ = Resolve<ATProxyInitATContextFn>(handle_, "ATProxyInitATContext");
    freeContext_ = Resolve<ATProxyFreeATContextFn>(handle_, "ATProxyFreeATContext");
    setEvent_ = Resolve<ATProxySetAuditTrailEvent2Fn>(handle_, "ATProxySetAuditTrailEvent2");
    // All five entry points are required. A library lacking any one is never version-checked and
    // stays unusable.
    return getVersion_ && checkVersion_ && initContext_ && freeContext_ && setEvent_;
}

bool ATProxyLibLoader::atProxyCheckVersion(int major, int minor, int patch) {
    std::lock_guard<std::recursive_mutex> lock(LoaderMutex());
    if (getVersion_ == nullptr || checkVersion_ == nullptr) return false;
    // Zeros stay in the logged current version wherever getVersion_ writes nothing.
    int current[3] = {0, 0, 0};
    getVersion_(&current[0], &current[1], &current[2]);
    ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG, "Checking AT proxy library version...");
    ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG, "Current: %d.%d.%d Minimum: %d.%d.%d", current[0],
            current[1], current[2], major, minor, patch);
    // result starts at 1, so a check that writes nothing counts as refused. Both the return code
    // and result must be 0; for example rc 0 with result 1 logs the info message and returns
    // false.
    int result = 1;
    const int rc = checkVersion_(&result, major, minor, patch);
    if (rc == 0 && result == 0) return true;
    ZFW_LOG(
        LoaderLog(), zfw::LVL_INFO,
        "The minimum required library version is %d.%d.%d, but the audit trail proxy library is "
        "%d.%d.%d.Please use a compatible audit trail proxy library",
        major, minor, patch, current[0], current[1], current[2]);
    return false;
}

// Each event runs init, send and free on its own context. An init failure is returned as it is,
// without a free. A send error outranks a free error: send 0 with free 3 returns 3, send 2 returns
// 2 whatever free returns, and a missing freeContext_ turns a successful send into 1.
int ATProxyLibLoader::atProxySetAuditTrailEvent(const char* suite, const char* category,
                                                int eventId, const char* userName, pid_t pid,
                                                va_list params) {
    std::lock_guard<std::recursive_mutex> lock(LoaderMutex());
    if (setEvent_ == nullptr || initContext_ == nullptr) return 1;
    void* context = nullptr;
    const int initResult = initContext_(&context);
    if (initResult != 0) return initResult;
    ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG, "Setting audit trail event...");
    // The library consumes a copy, so the caller's va_list stays valid for the caller's own
    // va_end.
    va_list copy;
    va_copy(copy, params);
    const int result = setEvent_(context, suite, category, eventId, 0, 0, userName, 0, 0,
                                 static_cast<int>(pid), copy);
    va_end(copy);
    const int freeResult = freeContext_ != nullptr ? freeContext_(&context) : 1;
    return result != 0 ? result : freeResult;
}

// sysconf answers -1 when it has no size hint, which gives a 16384-byte start. On ERANGE the
// buffer doubles: 16384, 32768 and so on up to 1048576, the last size tried. A uid without an
// entry gives rc 0 with a null result and yields "uid " plus the number, e.g. "uid 1234".
std::string AuditTrailUserName(uid_t uid, bool* found) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* result = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    const bool known = rc == 0 && result != nullptr && result->pw_name != nullptr;
    if (found != nullptr) *found = known;
    return known ? std::string(result->pw_name) : "uid " + std::to_string(uid);
}

// The loader is only checked, never initialised here. An unknown user still sends the event, under
// the "uid N" name.
void SendAuditTrailEventVia(ATProxyLibLoader& loader, const char* category, int eventId,
                            va_list params) {
    if (!loader.isUsable()) {
        ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG, "Audit trail proxy library is unavailable.");
        return;
    }
    const pid_t pid = getpid();
    bool found = false;
    const std::string userName = AuditTrailUserName(getuid(), &found);
    if (!found)
        ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG,
                "Failed to get username of %s when sending audit trail event (eventID: %d)",
                userName.c_str(), eventId);
    const int rc = loader.atProxySetAuditTrailEvent(kAuditTrailSuite, category, eventId,
                                                    userName.c_str(), pid, params);
    if (rc != 0)
        ZFW_LOG(LoaderLog(), zfw::LVL_DEBUG,
                "Failed to send audit trail event (eventID: %d). Return code: %d", eventId, rc);
}

// The shared_ptr keeps the loader alive for the whole call. va_end follows the call, which works
// on its own copy of params.
void SendAuditTrailEvent(const char* category, int eventId, ...) {
    std::shared_ptr<ATProxyLibLoader> loader = ATProxyLibLoader::instance();
    va_list params;
    va_start(params, eventId);
    SendAuditTrailEventVia(*loader, category, eventId, params);
    va_end(params);
}
