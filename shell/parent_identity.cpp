#include "parent_identity.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kCommandNameMax = 15;  // the kernel keeps 15 characters of the name

bool OwnedByRootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Reads a small /proc file whole; "" when it cannot be read.
std::string ReadProcFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[2048];
    std::string text;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 16384) break;
    }
    close(fd);
    return text;
}

// Real user id and parent id of a process, from its status file.
bool ReadIds(pid_t pid, uid_t* realUid, pid_t* parent) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    const std::string text = ReadProcFile(path);
    const size_t uidAt = text.find("\nUid:");
    const size_t ppidAt = text.find("\nPPid:");
    if (uidAt == std::string::npos || ppidAt == std::string::npos) return false;
    *realUid = static_cast<uid_t>(strtoul(text.c_str() + uidAt + 5, nullptr, 10));
    *parent = static_cast<pid_t>(strtol(text.c_str() + ppidAt + 6, nullptr, 10));
    return true;
}

bool StartedByRoot(pid_t parent) {
    uid_t uid = 1;
    pid_t grandParent = 0;
    if (!ReadIds(parent, &uid, &grandParent) || uid != 0) return false;
    if (grandParent <= 1) return grandParent == 1 || grandParent == 0;
    uid_t grandUid = 1;
    pid_t ignored = 0;
    return ReadIds(grandParent, &grandUid, &ignored) && grandUid == 0;
}

}  // namespace

bool ParentNameIsTrusted(pid_t parent, const std::string& commandName) {
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(parent));
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) return (errno == EACCES || errno == EPERM) && StartedByRoot(parent);
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    if (target[0] != '/' || slash == nullptr) return false;
    const std::string base(slash + 1);
    if (commandName != base.substr(0, kCommandNameMax)) return false;  // a link, exec -a, PR_SET_NAME
    struct stat file, directory;
    const std::string directoryPath(target, static_cast<size_t>(slash - target));
    // The executable as the parent runs it (stat through /proc follows to the running file).
    return stat(link, &file) == 0 && OwnedByRootOnly(file) &&
           stat(directoryPath.empty() ? "/" : directoryPath.c_str(), &directory) == 0 &&
           OwnedByRootOnly(directory);
}
