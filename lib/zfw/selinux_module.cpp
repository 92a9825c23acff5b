// Loading the SELinux library from a trusted location.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "props/properties2.h"
#include "zfw/exception.h"
#include "zfw/log.h"
#include "zfw/selinux_context.h"

namespace zfw {
namespace {

Logger& SELinuxLog() {
    return Logger::get("zcx.selinux");
}

// SELinux counts as present on the host when either of these files exists.
const char* const kEnforceFiles[] = {"/selinux/enforce", "/sys/fs/selinux/enforce"};

struct PropsDeleter {
    void operator()(Properties2Handle* props) const { deleteProps(props); }
};
using TemporaryStore = std::unique_ptr<Properties2Handle, PropsDeleter>;

// Empty on any failure, which callers treat as unresolvable.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Logs the refusal as a warning and throws; callers rely on it never returning.
[[noreturn]] void Refuse(const char* file, int line, const std::string& name, const char* reason,
                         bool notFound = false) {
    const std::string message =
        formatMessage("Load %s failed because of following reasons: %s", name.c_str(), reason);
    ZFW_LOG(SELinuxLog(), LVL_WARN, "%s", message.c_str());
    if (notFound) throw NotFoundException(file, line, message);
    throw SystemException(file, line, message);
}

// The owner and location rules; realPath is the library's resolved path.
void CheckTrusted(Properties2Handle* props, const std::string& name, const std::string& realPath) {
    struct stat info {};
    if (stat(realPath.c_str(), &info) != 0)
        Refuse(__FILE__, __LINE__, name, "Unable to determine the realpath of SELinux library");
    if (info.st_uid >= 5) Refuse(__FILE__, __LINE__, name, "SELinux library not own by root");
    int status = 0;
    const ValueList* list =
        getValueList(props, kSELinuxLibPathKey, kSELinuxLibPathDefault, &status);
    if (list == nullptr)
        Refuse(__FILE__, __LINE__, name,
               "Cannot retrieve list of acceptable path of SELinux library");
    // Each configured directory is resolved too, and blank or unresolvable entries are skipped.
    // The library must lie under one of them: the trailing slash makes /usr/lib accept
    // /usr/lib/libx.so but not /usr/lib64/libx.so, and a root entry accepts every path.
    for (int row = 0; row < valueListCount(list); ++row) {
        const char* item = valueListItem(list, row, 0);
        if (item == nullptr || *item == '\0') continue;
        const std::string directory = RealPath(item);
        if (directory.empty()) continue;
        const std::string prefix = directory == "/" ? directory : directory + "/";
        if (realPath.compare(0, prefix.size(), prefix) == 0) return;
    }
    Refuse(__FILE__, __LINE__, name, "SELinux library not located in acceptable path");
}

std::mutex gInstanceMutex;
std::unique_ptr<SELinuxModule> gInstance;

}  // namespace

// Only tests for the enforce files, not whether SELinux is enabled; that needs the loaded library.
bool SELinuxModule::HostHasSELinux() {
    struct stat info {};
    for (const char* file : kEnforceFiles)
        if (stat(file, &info) == 0) return true;
    return false;
}

// Throws NotFoundException when the host has no SELinux. The library name comes from the
// configuration file, falling back to the default name.
SELinuxModule::SELinuxModule(const std::string& configPath) {
    if (!HostHasSELinux()) {
        ZFW_LOG(SELinuxLog(), LVL_DEBUG, "No SELinux on this host.");
        ZFW_THROW(NotFoundException, ENOENT,
                  "SELinux is not available on this host: neither %s nor %s exists",
                  kEnforceFiles[0], kEnforceFiles[1]);
    }
    Properties2Handle* raw = nullptr;
    // A missing or refused configuration file leaves an empty store: the defaults apply.
    newPropsFromFile(&raw, configPath.c_str(), PROPS_MODE_KEEP_REFS);
    TemporaryStore props(raw);
    const char* configured =
        getPropertyWithDefault(props.get(), kSELinuxLibNameKey, kSELinuxLibNameDefault, nullptr);
    const std::string name = configured != nullptr ? configured : kSELinuxLibNameDefault;

    // A configured path is checked before loading, so a refused file never runs its
    // initialisers; a bare name is looked up by the loader and checked once loaded.
    // An empty name would make dlopen hand back the program itself.
    if (name.empty())
        Refuse(__FILE__, __LINE__, name, "Unable to determine the realpath of SELinux library");
    if (name.find('/') != std::string::npos) {
        const std::string real = RealPath(name);
        if (real.empty())
            Refuse(__FILE__, __LINE__, name, "Unable to determine the realpath of SELinux library");
        CheckTrusted(props.get(), name, real);
    }
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; they are reached only
    // through dlsym on this handle.
    handle_ = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        Refuse(__FILE__, __LINE__, name, error ? error : "unknown error");
    }
    try {
        struct link_map* map = nullptr;
        // The loader's record of the file it actually opened is resolved and checked, which covers
        // bare names found through the search path and paths that changed after the first check.
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
            Refuse(__FILE__, __LINE__, name, "Unable to determine the realpath of SELinux library");
        libraryPath_ = RealPath(map->l_name);
        if (libraryPath_.empty())
            Refuse(__FILE__, __LINE__, name, "Unable to determine the realpath of SELinux library");
        CheckTrusted(props.get(), name, libraryPath_);

        isSELinuxEnabled_ = reinterpret_cast<int (*)()>(Require("is_selinux_enabled"));
        // Entry points are resolved only when enabled, so with enabled_ false every other pointer
        // stays unset and callers must test enabled_ first.
        enabled_ = isSELinuxEnabled_() > 0;
        if (enabled_) ResolveEntryPoints();
    } catch (...) {
        dlclose(handle_);
        handle_ = nullptr;
        throw;
    }
}

SELinuxModule::~SELinuxModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

// Clears any stale dlerror state, then treats a null address as a missing symbol and throws
// NotFoundException.
void* SELinuxModule::Require(const char* name) {
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        ZFW_LOG(SELinuxLog(), LVL_WARN, "Cannot find %s in SELinux library %s", name,
                libraryPath_.c_str());
        ZFW_THROW(NotFoundException, 0, "Cannot find %s in SELinux library %s", name,
                  libraryPath_.c_str());
    }
    return address;
}

// Every entry point except matchpathcon_fini is required; that one is looked up with plain dlsym,
// so its absence is only logged.
void SELinuxModule::ResolveEntryPoints() {
    fGetFileCon_ = reinterpret_cast<decltype(fGetFileCon_)>(Require("fgetfilecon"));
    fSetFileCon_ = reinterpret_cast<decltype(fSetFileCon_)>(Require("fsetfilecon"));
    getFileCon_ = reinterpret_cast<decltype(getFileCon_)>(Require("getfilecon"));
    setFileCon_ = reinterpret_cast<decltype(setFileCon_)>(Require("setfilecon"));
    freeCon_ = reinterpret_cast<decltype(freeCon_)>(Require("freecon"));
    matchPathCon_ = reinterpret_cast<decltype(matchPathCon_)>(Require("matchpathcon"));
    contextNew_ = reinterpret_cast<decltype(contextNew_)>(Require("context_new"));
    contextFree_ = reinterpret_cast<decltype(contextFree_)>(Require("context_free"));
    contextTypeGet_ = reinterpret_cast<decltype(contextTypeGet_)>(Require("context_type_get"));
    contextTypeSet_ = reinterpret_cast<decltype(contextTypeSet_)>(Require("context_type_set"));
    contextStr_ = reinterpret_cast<decltype(contextStr_)>(Require("context_str"));
    matchPathConFini_ =
        reinterpret_cast<decltype(matchPathConFini_)>(dlsym(handle_, "matchpathcon_fini"));
    if (matchPathConFini_ != nullptr)
        ZFW_LOG(SELinuxLog(), LVL_DEBUG, "SELinux library has matchpathcon_fini.");
    else
        ZFW_LOG(SELinuxLog(), LVL_DEBUG, "SELinux library doesn't have matchpathcon_fini.");
    ZFW_LOG(SELinuxLog(), LVL_DEBUG, "Get SELinux API function pointer success. Continue.");
}

// Built on first use under a mutex; if construction throws nothing is stored, and the next call
// tries again.
SELinuxModule& SELinuxModule::Instance() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance) gInstance.reset(new SELinuxModule());
    return *gInstance;
}

// Reports kAbsent without loading the library when no enforce file exists; otherwise loads it,
// which may throw.
SELinuxState CurrentSELinuxState() {
    if (!SELinuxModule::HostHasSELinux()) return SELinuxState::kAbsent;
    return SELinuxModule::Instance().Enabled() ? SELinuxState::kEnabled : SELinuxState::kDisabled;
}

}  // namespace zfw
