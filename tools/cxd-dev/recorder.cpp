/*
 * Appends timestamped lines to one file per session in a directory, keeping descriptors open
 * across lines. Begin resets a session's start time and truncates its file; Append adds to it,
 * opening it on first use with the start set to that moment. Write holds the mutex for all of
 * this, so calls from several threads are serialised.
 */
#include "recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "zfw/file_util.h"

namespace {

// Sessions whose files stay open between lines; past that all are closed and reopened on demand.
constexpr size_t kMaxOpenFiles = 64;
}  // namespace

SessionRecorder::SessionRecorder(std::string directory) : directory_(std::move(directory)) {}

SessionRecorder::~SessionRecorder() {
    for (auto& entry : sessions_) {
        if (entry.second.fd >= 0) close(entry.second.fd);
    }
}

void SessionRecorder::Begin(const std::string& sessionId, const std::string& fields) {
    if (!directory_.empty()) Write(sessionId, fields, true);
}

void SessionRecorder::Append(const std::string& sessionId, const std::string& fields) {
    if (directory_.empty() || sessionId.empty()) return;
    Write(sessionId, fields, false);
}

// A session's file stays open, so a line costs one write: the relay waits for each data reply.
int SessionRecorder::OpenFile(const std::string& sessionId, bool truncate) {
    // At the cap every descriptor is closed and the count restarts at 0; O_APPEND lets each
    // session's next line reopen its file and continue at the end.
    if (openFiles_ >= kMaxOpenFiles) {
        for (auto& entry : sessions_) {
            if (entry.second.fd >= 0) close(entry.second.fd);
            entry.second.fd = -1;
        }
        openFiles_ = 0;
    }
    const std::string path = directory_ + "/" + sessionId;
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        std::perror(path.c_str());
        return -1;
    }
    ++openFiles_;
    return fd;
}

void SessionRecorder::Write(const std::string& sessionId, const std::string& fields,
                            bool truncate) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) {
        found = sessions_.emplace(sessionId, OpenSession{now, -1}).first;
    } else if (truncate) {
        found->second.start = now;
        if (found->second.fd >= 0) {
            close(found->second.fd);
            found->second.fd = -1;
            --openFiles_;
        }
    }
    OpenSession& session = found->second;
    if (session.fd < 0) session.fd = OpenFile(sessionId, truncate);
    // When the file cannot be opened the line is dropped after perror, and the next line for the
    // session tries to open it again.
    if (session.fd < 0) return;
    const double seconds = std::chrono::duration<double>(now - session.start).count();
    char stamp[48];
    snprintf(stamp, sizeof stamp, "t=%.6f ", seconds);
    std::string line;
    line.reserve(sizeof stamp + fields.size() + 1);
    line.append(stamp).append(fields).push_back('\n');
    if (!zfw::WriteAll(session.fd, line.data(), line.size())) std::perror((directory_ + "/" + sessionId).c_str());
}
