/*
 * Hardens the process at start-up and keeps its descriptors in order afterwards. GuardProcess
 * saves the caller's descriptor limit before raising it. RestoreCallerLimits puts that limit back
 * only if the raise took effect, so it must come after GuardProcess. Descriptors 0 to 2 are put on
 * /dev/null at start-up when missing, and again whenever CloseKeepingStdio closes one.
 */
#include "process_guard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Enough for root's session even under a tiny hard limit set by the caller.
constexpr rlim_t kRootDescriptorFloor = 1024;

// Filled by GuardProcess; it is read back only while gLimitChanged says setrlimit really changed
// the limit.
struct rlimit gCallerLimit;
bool gLimitChanged = false;

void OccupyWithDevNull(int fd) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (null != fd) {
        dup2(null, fd);  // dup2 leaves the new number without close-on-exec
        close(null);
    } else {
        // open reused fd itself and set close-on-exec on it; clearing the flag lets the
        // placeholder survive exec, as a dup2 copy would.
        fcntl(fd, F_SETFD, 0);
    }
}

}  // namespace

void GuardProcess() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (getrlimit(RLIMIT_NOFILE, &gCallerLimit) == 0) {
        struct rlimit raised = gCallerLimit;
        if (geteuid() == 0 && raised.rlim_max != RLIM_INFINITY && raised.rlim_max < kRootDescriptorFloor)
            raised.rlim_max = kRootDescriptorFloor;
        raised.rlim_cur = raised.rlim_max;
        if (raised.rlim_cur != gCallerLimit.rlim_cur || raised.rlim_max != gCallerLimit.rlim_max)
            gLimitChanged = setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    // A descriptor counts as missing only on EBADF; any other fcntl failure leaves it alone.
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) OccupyWithDevNull(fd);
    }
}

void RestoreCallerLimits() {
    if (gLimitChanged && setrlimit(RLIMIT_NOFILE, &gCallerLimit) == 0) gLimitChanged = false;
}

void CloseKeepingStdio(int fd) {
    if (fd < 0) return;
    if (fd > 2) {
        close(fd);
        return;
    }
    close(fd);
    OccupyWithDevNull(fd);
}

void CloseDescriptorsFrom(int first) {
#ifdef SYS_close_range
    // When close_range fails, the loop closes each number up to the open-file limit, or up to 1024
    // when sysconf reports none.
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd) close(static_cast<int>(fd));
}

bool DescriptorsExhausted() {
    const int probe = fcntl(0, F_DUPFD_CLOEXEC, 0);  // 0 is always open (GuardProcess)
    if (probe >= 0) {
        close(probe);
        return false;
    }
    // Any other failure of fcntl counts as not exhausted.
    return errno == EMFILE || errno == ENFILE;
}

bool IsResourceError(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }
