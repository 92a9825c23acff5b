// The relay loop: moves every byte between the user's descriptors and the child's channels, hands
// audited copies to the backend, acts on signals and decides when the session is over.
#pragma once

#include <cstdint>

// Runs until the session ends. Returns 0 (stop signal, broken pipe, quit, all streams closed),
// 1 (select or data failure) or the backend's final Flush result once the child is reaped and
// nothing is left to move.
int parent_process();

// The ping interval with up to +-50% jitter: interval + interval * (randomValue / 2^31 - 0.5),
// truncated toward zero; randomValue is in [0, 2^31).
int JitteredPingInterval(int interval, long randomValue);

// Result of reading one signal number from the signal pipe.
enum SignalReadResult { SIGNAL_READ_OK = 0, SIGNAL_READ_EOF = 1, SIGNAL_READ_ERROR = 2 };
// Reads a native 4-byte signal number, collecting partial reads; EINTR is retried.
SignalReadResult ReadSignalNumber(int fd, int32_t* signo);
// Acts on one signal taken from the signal pipe (SIGINT, stop signals, SIGPIPE, SIGCHLD, SIGWINCH).
void HandleRelaySignal(int signo);
