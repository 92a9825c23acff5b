// Byte transfer on a descriptor under a deadline, the blocking-mode rule and readiness waits.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

// A point in time after which a transfer gives up; `unlimited` for a time-out of 0.
struct Lrpc2Deadline {
    bool unlimited;
    int64_t atMs;  // CLOCK_MONOTONIC milliseconds
};

Lrpc2Deadline Lrpc2DeadlineIn(uint32_t seconds);
// Milliseconds left for poll(): -1 when unlimited, 0 once passed.
int Lrpc2DeadlineRemainingMs(const Lrpc2Deadline& deadline);

enum Lrpc2WaitResult { LRPC2_WAIT_READY = 0, LRPC2_WAIT_EXPIRED = 1, LRPC2_WAIT_FAILED = 2 };
// poll() for `events` on fd until the deadline, restarted on EINTR. Ready when the requested
// event is reported (a hang-up beside readable data still lets the data be read).
Lrpc2WaitResult Lrpc2WaitFor(int fd, short events, const Lrpc2Deadline& deadline);
// Waits for input that is expected shortly (a reply, a client's next request): looks for it for
// `lookMicroseconds` before sleeping in Lrpc2WaitFor. A process that sleeps must be woken again,
// which on a virtual machine costs tens of microseconds once its processor has gone idle; a peer
// that answers at once is met awake.
Lrpc2WaitResult Lrpc2WaitForInputLookingFirst(int fd, int lookMicroseconds,
                                              const Lrpc2Deadline& deadline);
// poll() that first looks (timeout 0) for `lookMicroseconds` and only then waits `timeoutMs`;
// its result and errno are poll()'s.
int Lrpc2PollLookingFirst(pollfd* fds, nfds_t count, int lookMicroseconds, int timeoutMs);
// How long a client looks for a reply before sleeping: a daemon that is awake answers within it.
inline constexpr int kReplyLookMicroseconds = 50;

// A time-out of 0 means "no limit": the descriptor blocks for the duration of the call. With a
// limit it must not block, or a silent peer would hold the call past its time-out. The guard
// sets the mode the deadline needs and puts the old one back when it goes. A socket under a
// deadline is left alone: its transfers ask for non-blocking behaviour per call.
class Lrpc2BlockingModeGuard {
public:
    Lrpc2BlockingModeGuard(int fd, bool isSocket, const Lrpc2Deadline& deadline);
    ~Lrpc2BlockingModeGuard();
    Lrpc2BlockingModeGuard(const Lrpc2BlockingModeGuard&) = delete;
    Lrpc2BlockingModeGuard& operator=(const Lrpc2BlockingModeGuard&) = delete;

private:
    int fd_;
    int flags_ = 0;
    bool restore_ = false;
};

// All bytes or a transport code, under a guard of their own.
int Lrpc2SendAll(int fd, bool isSocket, const void* data, size_t length,
                 const Lrpc2Deadline& deadline);
int Lrpc2ReceiveAll(int fd, bool isSocket, void* data, size_t length,
                    const Lrpc2Deadline& deadline);
// The same for a caller that holds the guard over several transfers (a request and its reply).
int Lrpc2SendAllInMode(int fd, bool isSocket, const void* data, size_t length,
                       const Lrpc2Deadline& deadline);
int Lrpc2ReceiveAllInMode(int fd, bool isSocket, void* data, size_t length,
                          const Lrpc2Deadline& deadline);
// At least `least` and at most `most` bytes, as many as one read gives past `least`; *received
// says how many came (also on failure).
int Lrpc2ReceiveSomeInMode(int fd, bool isSocket, void* data, size_t least, size_t most,
                           const Lrpc2Deadline& deadline, size_t* received);

// 0 or -1 (errno set).
int Lrpc2SetNonBlocking(int fd, bool nonBlocking);
