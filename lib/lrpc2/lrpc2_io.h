// Byte transfer on a descriptor under a deadline, the blocking-mode rule and readiness waits.
#pragma once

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

int Lrpc2SendAll(int fd, bool isSocket, const void* data, size_t length,
                 const Lrpc2Deadline& deadline);
int Lrpc2ReceiveAll(int fd, bool isSocket, void* data, size_t length,
                    const Lrpc2Deadline& deadline);

// 0 or -1 (errno set).
int Lrpc2SetNonBlocking(int fd, bool nonBlocking);
