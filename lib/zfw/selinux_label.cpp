// The two label repairs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "raise_errno.h"
#include "zfw/log.h"
#include "zfw/selinux_context.h"

namespace zfw {
namespace {

Logger& SELinuxLog() {
    return Logger::get("zcx.selinux");
}

}  // namespace

// Returns false at once when SELinux is disabled, since the library entry points are then
// unresolved. Reads the file's current context and the default that matchpathcon gives for its
// path and mode, and applies the default only when the two strings differ. Returns true only when
// setfilecon succeeded; a failed change is logged, not thrown.
bool SELinuxModule::RestoreFileLabel(const std::string& path) const {
    if (!enabled_) return false;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        ZFW_THROW_ERRNO(SystemException, errno, "Failed to get stat for (%s). Skip SELinux check.",
                        path.c_str());
    Context current = nullptr;
    if (getFileCon_(path.c_str(), &current) < 0)
        ZFW_THROW_ERRNO(SystemException, errno,
                        "Failed to get the original security context for %s.", path.c_str());
    Context wanted = nullptr;
    const int matched = matchPathCon_(path.c_str(), info.st_mode, &wanted);
    // Saved before matchpathcon_fini, which runs whether or not the match succeeded and may change
    // errno.
    const int matchError = errno;
    if (matchPathConFini_ != nullptr) matchPathConFini_();
    if (matched != 0) {
        freeCon_(current);
        ZFW_THROW_ERRNO(SystemException, matchError,
                        "Failed to get the default security context for %s.", path.c_str());
    }
    bool changed = false;
    if (std::strcmp(current, wanted) == 0) {
        ZFW_LOG(SELinuxLog(), LVL_TRACE, "The context is same as default. No need to change");
    } else {
        changed = setFileCon_(path.c_str(), wanted) == 0;
        // Captured before logging can overwrite it.
        const int error = errno;
        ZFW_LOG(SELinuxLog(), LVL_DEBUG,
                "%s to change the security context for '%s' from %s to %s. ",
                changed ? "Success" : "Failed", path.c_str(), current, wanted);
        if (!changed)
            ZFW_LOG(SELinuxLog(), LVL_WARN, "%s. Please run 'restorecon' on '%s'",
                    std::strerror(error), path.c_str());
    }
    freeCon_(current);
    freeCon_(wanted);
    return changed;
}

// Works through one descriptor, so the context read and the context written belong to the same
// file even if the path is replaced in between. Only the type field is rewritten; true means
// fsetfilecon succeeded.
bool SELinuxModule::AdjustLabelType(const std::string& path, const std::string& type) const {
    if (!enabled_) return false;
    // O_NONBLOCK: a pipe at the path must not hold the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        ZFW_THROW_ERRNO(SystemException, errno, "Open %s failed. Skip SELinux check.",
                        path.c_str());
    struct stat info {};
    Context current = nullptr;
    if (fstat(fd, &info) != 0) {
        // errno is saved before close() on each error path so the thrown code is that of the
        // failing call.
        const int error = errno;
        close(fd);
        ZFW_THROW_ERRNO(SystemException, error, "Failed to get file (%s) stat. Skip SELinux check.",
                        path.c_str());
    }
    if (fGetFileCon_(fd, &current) < 0) {
        const int error = errno;
        close(fd);
        ZFW_THROW_ERRNO(SystemException, error, "Failed to get the original security context: %s.",
                        path.c_str());
    }
    bool changed = false;
    void* context = contextNew_(current);
    const char* currentType = context != nullptr ? contextTypeGet_(context) : nullptr;
    // A type already equal to the wanted one leaves the file untouched and returns false.
    if (currentType != nullptr && type == currentType) {
        ZFW_LOG(SELinuxLog(), LVL_TRACE, "selinux label of %s is ok : %s", path.c_str(), current);
    } else if (context == nullptr || contextTypeSet_(context, type.c_str()) != 0) {
        ZFW_LOG(SELinuxLog(), LVL_DEBUG, "Failed to set security type: %s.", type.c_str());
    } else {
        const char* wanted = contextStr_(context);
        changed = wanted != nullptr && fSetFileCon_(fd, wanted) == 0;
        const int error = errno;
        ZFW_LOG(SELinuxLog(), LVL_DEBUG,
                "%s to change the file[%s] security context from %s to %s. ",
                changed ? "Success" : "Failed", path.c_str(), current, wanted ? wanted : "");
        if (!changed)
            ZFW_LOG(SELinuxLog(), LVL_WARN, "%s. Please run 'restorecon' on the file '%s'",
                    std::strerror(error), path.c_str());
    }
    if (context != nullptr) contextFree_(context);
    freeCon_(current);
    close(fd);
    return changed;
}

// Checks for SELinux on the host first, so a host without it never loads the library; Instance()
// may still throw.
bool RestoreFileSELinuxLabel(const std::string& path) {
    if (!SELinuxModule::HostHasSELinux()) return false;
    return SELinuxModule::Instance().RestoreFileLabel(path);
}

bool AdjustSELinuxLabelType(const std::string& path, const std::string& type) {
    if (!SELinuxModule::HostHasSELinux()) return false;
    return SELinuxModule::Instance().AdjustLabelType(path, type);
}

}  // namespace zfw
