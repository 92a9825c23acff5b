// SELinux labels: the SELinux library, loaded at run time only from trusted locations, and two
// repairs: give a file the policy's default context, or change only the type of its context. Log
// lines go to the framework logger "zcx.selinux".
#pragma once

#include <sys/types.h>

#include <string>

namespace zfw {

constexpr const char* kSELinuxLibNameKey = "selinux.lib.name";
constexpr const char* kSELinuxLibNameDefault = "libselinux.so.1";
constexpr const char* kSELinuxLibPathKey = "selinux.lib.path";
constexpr const char* kSELinuxLibPathDefault =
    "/lib, /lib64, /lib/i386-linux-gnu, /lib/x86_64-linux-gnu";

enum class SELinuxState { kAbsent, kDisabled, kEnabled };

class SELinuxModule {
  public:
    // Loads the library named by "selinux.lib.name" from the configuration file. Refuses (and
    // raises zfw::NotFoundException or zfw::SystemException) when the host has no SELinux file
    // system, the library cannot be loaded, is not owned by a uid below 5, or does not lie in a
    // directory of "selinux.lib.path". When SELinux is disabled no other entry point is resolved.
    explicit SELinuxModule(const std::string& configPath = "/etc/zandrelcx/zandrelcx.conf");
    ~SELinuxModule();
    SELinuxModule(const SELinuxModule&) = delete;
    SELinuxModule& operator=(const SELinuxModule&) = delete;

    // The process's module, loaded on first use (a failed load is tried again next time).
    static SELinuxModule& Instance();
    // Whether "/selinux/enforce" or "/sys/fs/selinux/enforce" exists.
    static bool HostHasSELinux();

    bool Enabled() const { return enabled_; }
    bool HasMatchPathConFini() const { return matchPathConFini_ != nullptr; }
    // The real path of the library loaded.
    const std::string& LibraryPath() const { return libraryPath_; }

    // Gives path the policy's default context. True when the context was changed; false when it
    // was right already, SELinux is disabled, or setting it failed (logged). Raises
    // zfw::SystemException when the file or its contexts cannot be read.
    bool RestoreFileLabel(const std::string& path) const;
    // Sets the type field of path's context to type. Same results as RestoreFileLabel.
    bool AdjustLabelType(const std::string& path, const std::string& type) const;

  private:
    void ResolveEntryPoints();
    void* Require(const char* name);

    void* handle_ = nullptr;
    std::string libraryPath_;
    bool enabled_ = false;

    using Context = char*;
    int (*isSELinuxEnabled_)() = nullptr;
    int (*fGetFileCon_)(int, Context*) = nullptr;
    int (*fSetFileCon_)(int, const char*) = nullptr;
    int (*getFileCon_)(const char*, Context*) = nullptr;
    int (*setFileCon_)(const char*, const char*) = nullptr;
    void (*freeCon_)(Context) = nullptr;
    int (*matchPathCon_)(const char*, mode_t, Context*) = nullptr;
    void (*matchPathConFini_)() = nullptr;
    void* (*contextNew_)(const char*) = nullptr;
    void (*contextFree_)(void*) = nullptr;
    const char* (*contextTypeGet_)(void*) = nullptr;
    int (*contextTypeSet_)(void*, const char*) = nullptr;
    const char* (*contextStr_)(void*) = nullptr;
};

// Absent (no SELinux file system), disabled (the library says so) or enabled. A library that is
// refused counts as absent only when the host has no SELinux; otherwise the refusal is raised.
SELinuxState CurrentSELinuxState();

// The repairs through the process's module. Where the host has no SELinux, or it is disabled,
// nothing is done and false returned; a refused library and unreadable files raise as
// SELinuxModule does.
bool RestoreFileSELinuxLabel(const std::string& path);
bool AdjustSELinuxLabelType(const std::string& path, const std::string& type);

}  // namespace zfw
