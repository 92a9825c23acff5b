// Opening files with ownership, link and permission checks.
#include "props_internal.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> gResourceFailures{0};

int errnoToOpenStatus(int err) {
    switch (err) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
            gResourceFailures.fetch_add(1, std::memory_order_relaxed);
            return 12;
        case ENOENT: return 1;
        case EACCES: return 4;
        case EINVAL: return 7;
        case EEXIST: return 8;
        case EAGAIN: return 10;
        default: return 11;
    }
}

// Checks the open descriptor against the path; 0 or an open status.
int checkOpened(const char* path, int fd, unsigned waivers) {
    struct stat opened;
    if (::fstat(fd, &opened) != 0) return errnoToOpenStatus(errno);
    if (!S_ISREG(opened.st_mode)) return 9;
    struct stat named;
    if (waivers & WAIVE_SYMLINK) {
        if (::stat(path, &named) != 0) return errnoToOpenStatus(errno);
    } else {
        if (::lstat(path, &named) != 0) return errnoToOpenStatus(errno);
        if (S_ISLNK(named.st_mode)) return 5;
    }
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return 11;
    if (!(waivers & WAIVE_HARDLINKS) && opened.st_nlink != 1) return 6;
    if (!(waivers & WAIVE_WORLD_WRITABLE) && (opened.st_mode & S_IWOTH)) return 3;
    if (!(waivers & WAIVE_OWNER) && opened.st_uid >= 5) return 2;
    return 0;
}

}  // namespace

int openChecked(const char* path, unsigned waivers, int* fd) {
    *fd = -1;
    // non-blocking so that a FIFO cannot hang the open; it then fails the regular-file check
    int d = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0) return errnoToOpenStatus(errno);
    int status = checkOpened(path, d, waivers);
    if (status != 0) {
        ::close(d);
        return status;
    }
    // The descriptor stays non-blocking: that changes nothing for the regular file it now is.
    *fd = d;
    return 0;
}

int propsResourceFailures(void) { return gResourceFailures.load(std::memory_order_relaxed); }

int openStatusToLoadStatus(int openStatus) {
    switch (openStatus) {
        case 0: return 0;
        case 1: return -2;
        case 2:
        case 3:
        case 5:
        case 6: return -125;
        case 4: return -1;
        case 12: return -12;
        default: return -5;
    }
}
