#include "recorder.h"

#include <cstdio>
#include <utility>

SessionRecorder::SessionRecorder(std::string directory) : directory_(std::move(directory)) {}

void SessionRecorder::Begin(const std::string& sessionId, const std::string& fields) {
    if (!directory_.empty()) Write(sessionId, fields, true);
}

void SessionRecorder::Append(const std::string& sessionId, const std::string& fields) {
    if (directory_.empty() || sessionId.empty()) return;
    Write(sessionId, fields, false);
}

void SessionRecorder::Write(const std::string& sessionId, const std::string& fields,
                            bool truncate) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (truncate) starts_.erase(sessionId);
    const auto start = starts_.emplace(sessionId, now).first->second;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const std::string path = directory_ + "/" + sessionId;
    FILE* file = std::fopen(path.c_str(), truncate ? "we" : "ae");
    if (file == nullptr) {
        std::perror(path.c_str());
        return;
    }
    std::fprintf(file, "t=%.6f %s\n", seconds, fields.c_str());
    std::fclose(file);
}
