// Security events for the platform's audit trail, sent through the optional proxy library
// "libat_proxy", which is loaded on first use. A missing, incomplete or too old library makes
// every event a no-op; the session never depends on it.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <memory>
#include <string>

// Entry points of the proxy library; every one answers 0 on success.
extern "C" {
typedef int (*ATProxyGetVersionFn)(int* major, int* minor, int* patch);
// *result starts at 1; 0 afterwards means the library is compatible with the minimum given.
typedef int (*ATProxyCheckVersionFn)(int* result, int major, int minor, int patch);
typedef int (*ATProxyInitATContextFn)(void** context);
typedef int (*ATProxyFreeATContextFn)(void** context);
// params: (type, value) pairs ended by a type 0; type 8 is a text.
typedef int (*ATProxySetAuditTrailEvent2Fn)(void* context, const char* suite, const char* category,
                                            int eventId, int reserved1, int reserved2,
                                            const char* userName, int reserved3, int reserved4,
                                            int pid, va_list params);
}

constexpr char kAuditTrailProxyLibraryPath[] = "/usr/share/zandrelpq/lib64/libat_proxy.so";
constexpr char kAuditTrailSuite[] = "Zandrel Suite";
constexpr int kAuditTrailTextParam = 8;

// Events the shell sends.
constexpr char kAuditTrailSessionCategory[] = "Zandrel Commands";
constexpr int kAuditTrailSessionEvent = 200;
constexpr char kAuditTrailCommandCategory[] = "Command";
constexpr int kAuditTrailCommandEvent = 100;

class ATProxyLibLoader {
  public:
    // The process-wide loader at the installed library path, created on first use; when it is
    // not usable it tries once more to load the library.
    static std::shared_ptr<ATProxyLibLoader> instance();

    // A loader of the library at `path`; nothing is loaded until initialise(). Every loader
    // shares the one process-wide loader mutex.
    explicit ATProxyLibLoader(std::string path);
    ~ATProxyLibLoader();
    ATProxyLibLoader(const ATProxyLibLoader&) = delete;
    ATProxyLibLoader& operator=(const ATProxyLibLoader&) = delete;

    // When not usable: forgets what an earlier attempt left, loads the library, resolves the
    // entry points and checks the version against 1.0.0. Returns isUsable().
    bool initialise();
    bool isUsable() const;

    bool atProxyCheckVersion(int major, int minor, int patch);
    // One event in its own context; 1 when an entry point is missing, else the library's result.
    int atProxySetAuditTrailEvent(const char* suite, const char* category, int eventId,
                                  const char* userName, pid_t pid, va_list params);

  private:
    bool loadLibrary();
    bool resolveSymbols();
    void unload();

    std::string path_;
    void* handle_ = nullptr;
    bool loaded_ = false;
    bool resolved_ = false;
    bool versionAccepted_ = false;
    ATProxyGetVersionFn getVersion_ = nullptr;
    ATProxyCheckVersionFn checkVersion_ = nullptr;
    ATProxyInitATContextFn initContext_ = nullptr;
    ATProxyFreeATContextFn freeContext_ = nullptr;
    ATProxySetAuditTrailEvent2Fn setEvent_ = nullptr;
};

// Sends one event: category, event id, then (type, value) pairs ended by a type 0. Fire and forget.
void SendAuditTrailEvent(const char* category, int eventId, ...);
// The same through a loader of the caller's, as it stands (it is not initialised here).
void SendAuditTrailEventVia(ATProxyLibLoader& loader, const char* category, int eventId,
                            va_list params);
// The password-database name of uid, or "uid " and the decimal uid when it has none.
std::string AuditTrailUserName(uid_t uid, bool* found);
