/*
 * Thin wrappers over POSIX file calls. They turn failures either into thrown system errors (stat,
 * chmod, MoveFile) or into logged return codes with errno kept (renameFile, GetFreeSpaceSize).
 * WriteAll loops until every byte is written and retries interrupted calls. No state is shared
 * beyond the "util.file" logger.
 */
#include "zfw/file_util.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "raise_errno.h"
#include "zfw/log.h"

namespace zfw {
namespace {

Logger& FileLog() {
    return Logger::get("util.file");
}

struct stat StatOrThrow(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
    return info;
}

}  // namespace

// Returns false with errno set. A write that returns 0 is reported as ENOSPC, so the caller always
// gets a meaningful error code.
bool WriteAll(int fd, const void* data, size_t length) {
    const auto* rest = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd, rest, length);
        if (n < 0 && errno == EINTR) continue;
        // Partial writes are not errors: the loop advances past the bytes written and tries again
        // with the rest.
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        rest += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int renameFile(const std::string& from, const std::string& to) {
    // Renaming a path onto itself succeeds without a system call.
    if (from == to) return 0;
    if (rename(from.c_str(), to.c_str()) == 0) return 0;
    // errno is saved here and restored below because logging and fprintf can change it, and the
    // caller must see rename's error.
    const int error = errno;
    ZFW_LOG(FileLog(), LVL_ERROR, "Unable to rename \"%s\" to \"%s\".", from.c_str(), to.c_str());
    std::fprintf(stderr, "Unable to rename \"%s\" to \"%s\".\n", from.c_str(), to.c_str());
    errno = error;
    return -1;
}

void MoveFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0)
        ZFW_THROW_ERRNO(IOException, errno, "Move %s to %s failed", from.c_str(), to.c_str());
}

mode_t GetFileMode(const std::string& path) {
    // Masking with 0777 keeps only the permission bits and drops the file type and the setuid,
    // setgid and sticky bits.
    return StatOrThrow(path).st_mode & 0777;
}

std::uint64_t GetFileSize(const std::string& path) {
    return static_cast<std::uint64_t>(StatOrThrow(path).st_size);
}

void SetFileMode(const std::string& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
}

int GetFreeSpaceSize(const std::string& path, std::uint64_t& kilobytes) {
    struct statfs info {};
    const int rc = statfs(path.c_str(), &info);
    if (rc != 0) {
        ZFW_LOG(FileLog(), LVL_ERROR, "statfs return (%d). Cannot detect free disk space.", rc);
        return -1;
    }
    // Multiplied before dividing: dividing the block count first lost up to 1023 blocks and
    // reported a nearly full but usable file system as having no space at all.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(info.f_bfree) * static_cast<unsigned __int128>(info.f_bsize);
    // The 128-bit product cannot overflow. For example, 3 free blocks of 4096 bytes give 12288
    // bytes, which is 12 kilobytes.
    kilobytes = static_cast<std::uint64_t>(bytes / 1024);
    return 0;
}

int Pselect(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
            const struct timespec* timeout, const sigset_t* mask, int* error) {
    const int rc = pselect(count, readSet, writeSet, exceptSet, timeout, mask);
    // The error is filled in only when a pointer is given. It is 0 on success and on timeout.
    if (error != nullptr) *error = rc < 0 ? errno : 0;
    return rc;
}

}  // namespace zfw
