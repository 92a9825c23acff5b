/*
 * Moves whole byte runs over a socket (sendmsg/recvmsg) or a plain descriptor (write/read) against
 * a monotonic deadline, where 0 seconds means no limit. With a limit, sockets pass MSG_DONTWAIT
 * per call while other descriptors are made non-blocking by Lrpc2BlockingModeGuard, which puts the
 * old flags back when it is destroyed. The transfer loops try first and wait with Lrpc2WaitFor
 * only after EAGAIN; EINTR retries at once, zero bytes, EPIPE or ECONNRESET give 404, and any
 * other error 405. The InMode functions expect the caller to have set the mode already.
 */
#include "lrpc2/lrpc2_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "lrpc2/lrpc2_connection.h"

namespace {

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds on the monotonic clock, so wall-clock changes do not move a deadline.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// write() on a pipe whose reader is gone raises SIGPIPE; hold it back and swallow the one this
// write caused, so a vanished peer costs an error code and not the process.
ssize_t writeWithoutSigpipe(int fd, const void* data, size_t length) {
    sigset_t pipeOnly;
    sigset_t saved;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // A SIGPIPE that was already pending is not this write's and must stay pending, so it is noted
    // before writing.
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    const ssize_t n = write(fd, data, length);
    const int writeErrno = errno;
    if (n < 0 && writeErrno == EPIPE && !wasPending) {
        const timespec zero = {0, 0};
        // A zero time-out takes the pending SIGPIPE without waiting; EINTR repeats the attempt.
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // errno is put back because sigtimedwait may have changed it, and callers judge the write by
    // errno.
    errno = writeErrno;
    return n;
}

// With a deadline a socket transfer must not block; MSG_DONTWAIT says so per call, which spares
// switching the descriptor's mode around every request.
int socketFlags(const Lrpc2Deadline& deadline) { return deadline.unlimited ? 0 : MSG_DONTWAIT; }

ssize_t sendSome(int fd, bool isSocket, const void* data, size_t length, const Lrpc2Deadline& deadline) {
    if (!isSocket) return writeWithoutSigpipe(fd, data, length);
    iovec iov = {const_cast<void*>(data), length};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_NOSIGNAL keeps SIGPIPE away for sockets, so no mask handling is needed on this path.
    return sendmsg(fd, &msg, MSG_NOSIGNAL | socketFlags(deadline));
}

ssize_t receiveSome(int fd, bool isSocket, void* data, size_t length, const Lrpc2Deadline& deadline) {
    // No per-call flag here: a plain descriptor is non-blocking only if its mode was set by the
    // guard.
    if (!isSocket) return read(fd, data, length);
    iovec iov = {data, length};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    return recvmsg(fd, &msg, socketFlags(deadline));
}

// After EAGAIN: wait for the descriptor, mapping the outcome to a transport code.
int waitAfterAgain(int fd, short events, const Lrpc2Deadline& deadline) {
    switch (Lrpc2WaitFor(fd, events, deadline)) {
        case LRPC2_WAIT_READY: return LRPC2_OK;
        case LRPC2_WAIT_EXPIRED: return LRPC2_TIMEOUT;
        default: return LRPC2_SOCKET_ERROR;
    }
}

// A send or receive that moved nothing (n <= 0, errno set): LRPC2_OK when it may be tried again,
// after waiting for `events` on EAGAIN; otherwise the transport code to return.
int retryAfterNothingMoved(ssize_t n, int fd, short events, const Lrpc2Deadline& deadline) {
    if (n == 0 || errno == EPIPE || errno == ECONNRESET) return LRPC2_SOCKET_CLOSED;
    // An interrupted call moved nothing and is tried again at once, without waiting.
    if (errno == EINTR) return LRPC2_OK;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return waitAfterAgain(fd, events, deadline);
    return LRPC2_SOCKET_ERROR;
}

}  // namespace

Lrpc2Deadline Lrpc2DeadlineIn(uint32_t seconds) {
    if (seconds == 0) return Lrpc2Deadline{true, 0};
    // For example 5 seconds gives a deadline 5000 ms from now; atMs is left 0 and unused when
    // unlimited.
    return Lrpc2Deadline{false, nowMs() + static_cast<int64_t>(seconds) * 1000};
}

int Lrpc2DeadlineRemainingMs(const Lrpc2Deadline& deadline) {
    // -1 is poll's wait without limit.
    if (deadline.unlimited) return -1;
    const int64_t left = deadline.atMs - nowMs();
    if (left <= 0) return 0;
    // A passed deadline gives 0, so poll returns at once as expired; larger values are clamped to
    // what poll's int takes.
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

Lrpc2WaitResult Lrpc2WaitFor(int fd, short events, const Lrpc2Deadline& deadline) {
    for (;;) {
        pollfd pfd = {fd, events, 0};
        // The remaining time is worked out again on each pass, so an EINTR restart does not
        // lengthen the wait.
        const int n = poll(&pfd, 1, Lrpc2DeadlineRemainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LRPC2_WAIT_FAILED;
        }
        if (n == 0) return LRPC2_WAIT_EXPIRED;
        // Input pending together with a hang-up still counts as ready, so a last reply before
        // close can be read.
        if (pfd.revents & events) return LRPC2_WAIT_READY;
        return LRPC2_WAIT_FAILED;  // error, hang-up or invalid descriptor without the event
    }
}

// Looks with zero-time-out polls for up to lookMicroseconds, then makes one ordinary poll with
// timeoutMs; the result is poll's (count ready, 0 on time-out, negative with errno). A look time
// of 0 or less is a plain poll.
int Lrpc2PollLookingFirst(pollfd* fds, nfds_t count, int lookMicroseconds, int timeoutMs) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (lookMicroseconds > 0) {
        const int n = poll(fds, count, 0);
        if (n != 0) return n;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t spentNs =
            (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
        // For example 50 microseconds stops looking once 50000 ns have passed.
        if (spentNs >= static_cast<int64_t>(lookMicroseconds) * 1000) break;
    }
    return poll(fds, count, timeoutMs);
}

Lrpc2WaitResult Lrpc2WaitForInputLookingFirst(int fd, int lookMicroseconds,
                                              const Lrpc2Deadline& deadline) {
    pollfd pfd = {fd, POLLIN, 0};
    const int n =
        Lrpc2PollLookingFirst(&pfd, 1, lookMicroseconds, Lrpc2DeadlineRemainingMs(deadline));
    if (n > 0) return (pfd.revents & POLLIN) ? LRPC2_WAIT_READY : LRPC2_WAIT_FAILED;
    if (n == 0) return LRPC2_WAIT_EXPIRED;
    // After EINTR, Lrpc2WaitFor takes over with the time still left on the deadline.
    if (errno != EINTR) return LRPC2_WAIT_FAILED;
    return Lrpc2WaitFor(fd, POLLIN, deadline);  // interrupted: the rest of the time, as ever
}

// An unlimited deadline clears O_NONBLOCK and a limited one sets it; the old flags are kept for
// the destructor only when they were changed.
Lrpc2BlockingModeGuard::Lrpc2BlockingModeGuard(int fd, bool isSocket, const Lrpc2Deadline& deadline)
    : fd_(fd) {
    if (isSocket && !deadline.unlimited) return;  // the transfers pass MSG_DONTWAIT themselves
    const int flags = fcntl(fd, F_GETFL);
    // If the flags cannot be read, the descriptor keeps its mode and nothing is restored.
    if (flags < 0) return;
    const int wanted = deadline.unlimited ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags) {
        // A failed change leaves restore_ false, so the destructor never writes flags it did not
        // change.
        restore_ = fcntl(fd, F_SETFL, wanted) == 0;
        flags_ = flags;
    }
}

Lrpc2BlockingModeGuard::~Lrpc2BlockingModeGuard() {
    if (!restore_) return;
    // errno is kept across fcntl so a failed transfer's errno survives the guard's destruction.
    const int saved = errno;
    fcntl(fd_, F_SETFL, flags_);
    errno = saved;
}

int Lrpc2SendAll(int fd, bool isSocket, const void* data, size_t length,
                 const Lrpc2Deadline& deadline) {
    Lrpc2BlockingModeGuard mode(fd, isSocket, deadline);
    return Lrpc2SendAllInMode(fd, isSocket, data, length, deadline);
}

int Lrpc2ReceiveAll(int fd, bool isSocket, void* data, size_t length,
                    const Lrpc2Deadline& deadline) {
    Lrpc2BlockingModeGuard mode(fd, isSocket, deadline);
    return Lrpc2ReceiveAllInMode(fd, isSocket, data, length, deadline);
}

int Lrpc2SendAllInMode(int fd, bool isSocket, const void* data, size_t length,
                       const Lrpc2Deadline& deadline) {
    const auto* rest = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // A socket with room takes the bytes at once; only a full one is waited for (EAGAIN).
        const ssize_t n = sendSome(fd, isSocket, rest, length, deadline);
        if (n > 0) {
            rest += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        const int rc = retryAfterNothingMoved(n, fd, POLLOUT, deadline);
        if (rc != LRPC2_OK) return rc;
    }
    // A success clears errno, so an EINTR or EAGAIN met on the way does not linger.
    errno = 0;
    return LRPC2_OK;
}

int Lrpc2ReceiveAllInMode(int fd, bool isSocket, void* data, size_t length,
                          const Lrpc2Deadline& deadline) {
    size_t ignored = 0;
    // least equal to most reads exactly length bytes and never beyond.
    return Lrpc2ReceiveSomeInMode(fd, isSocket, data, length, length, deadline, &ignored);
}

// Stops once at least `least` bytes are in, but each call may take up to the room left in `most`.
// For example least 8, most 256 and a first read of 40 bytes returns with *received 40.
int Lrpc2ReceiveSomeInMode(int fd, bool isSocket, void* data, size_t least, size_t most,
                           const Lrpc2Deadline& deadline, size_t* received) {
    auto* bytes = static_cast<uint8_t*>(data);
    *received = 0;
    while (*received < least) {
        const ssize_t n = receiveSome(fd, isSocket, bytes + *received, most - *received, deadline);
        if (n > 0) {
            *received += static_cast<size_t>(n);
            continue;
        }
        const int rc = retryAfterNothingMoved(n, fd, POLLIN, deadline);
        if (rc != LRPC2_OK) return rc;
    }
    errno = 0;
    return LRPC2_OK;
}

int Lrpc2SetNonBlocking(int fd, bool nonBlocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // Already in the wanted mode: returns 0 without F_SETFL; a failed flag read or set gives -1.
    if (wanted == flags) return 0;
    return fcntl(fd, F_SETFL, wanted);
}

int Lrpc2SendBytes(int fd, bool isSocket, const void* data, size_t length, uint32_t timeout) {
    // The deadline is made once for the whole run, so the time-out bounds the total transfer, not
    // each chunk.
    return Lrpc2SendAll(fd, isSocket, data, length, Lrpc2DeadlineIn(timeout));
}

int Lrpc2ReceiveBytes(int fd, bool isSocket, void* data, size_t length, uint32_t timeout) {
    return Lrpc2ReceiveAll(fd, isSocket, data, length, Lrpc2DeadlineIn(timeout));
}
