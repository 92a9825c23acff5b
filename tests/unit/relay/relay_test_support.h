// Doubles and descriptor helpers for the relay's unit tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cxsh_backend.h"
#include "session_state.h"

namespace relaytest {

struct SentRecord {
    int32_t stream;
    std::string data;
    size_t length;
};

// Records every Send; everything else answers like the base class.
class RecordingBackend : public CxshBackend {
public:
    int Send(int32_t streamId, const void* data, size_t length) override {
        const bool hasData = data != nullptr && streamId != BE_PGID;
        sent.push_back({streamId, hasData ? std::string(static_cast<const char*>(data), length) : "", length});
        return 0;
    }
    // A flush shows in the record as stream kFlushMark, so its place among the sends is kept.
    static constexpr int32_t kFlushMark = -1;
    int Flush() override {
        sent.push_back({kFlushMark, "", 0});
        ++flushes;
        return flushResult;
    }
    int Ping() override {
        ++pings;
        return 0;
    }
    bool HasBufferedData() override { return buffered; }

    // Everything sent on one stream, concatenated.
    std::string Stream(int32_t id) const {
        std::string all;
        for (const SentRecord& r : sent)
            if (r.stream == id) all += r.data;
        return all;
    }

    std::vector<SentRecord> sent;
    int flushes = 0;
    int pings = 0;
    int flushResult = 0;
    bool buffered = false;
};

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (r >= 0) close(r);
        r = -1;
    }
    void CloseWrite() {
        if (w >= 0) close(w);
        w = -1;
    }
};

inline void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

inline void WriteAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// Everything readable now from a non-blocking descriptor.
inline std::string Drain(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

// Fills a non-blocking pipe until a write would block; returns the bytes written.
inline size_t FillPipe(int fd) {
    std::string block(4096, 'F');
    size_t total = 0;
    for (;;) {
        const ssize_t n = write(fd, block.data(), block.size());
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    for (;;) {  // the last page may still take single bytes
        const ssize_t n = write(fd, "F", 1);
        if (n <= 0) break;
        ++total;
    }
    return total;
}

// Puts another descriptor on a standard descriptor for the life of the object.
class StdFdSwap {
public:
    StdFdSwap(int stdFd, int replacement) : stdFd_(stdFd), saved_(dup(stdFd)) { dup2(replacement, stdFd); }
    ~StdFdSwap() {
        dup2(saved_, stdFd_);
        close(saved_);
    }
    StdFdSwap(const StdFdSwap&) = delete;
    StdFdSwap& operator=(const StdFdSwap&) = delete;

private:
    int stdFd_;
    int saved_;
};

// A clean session record with the backend double attached.
inline void ResetSession(RecordingBackend* backend) {
    gSession.forcedStop = gSession.brokenPipe = gSession.childReaped = gSession.quit = false;
    gSession.backend = backend;
    gSession.childPid = -1;
    gSession.childStatus = -1;
    for (int& fd : gSession.parentFds) fd = -1;
    gSession.signalPipe[0] = gSession.signalPipe[1] = -1;
    gSession.stdinFlushDelay = gSession.stdoutFlushDelay = 0;
    gSession.auditStdin = true;
    gSession.forceAudit = gSession.sshdNoTerminal = false;
    gSession.promptDetected = gSession.maskNextInput = false;
    gSession.devTtyFd = -1;
    gSession.devTtyOpener = false;
}

}  // namespace relaytest
