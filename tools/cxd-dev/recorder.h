// One file per accepted session, named by the session id text, one line per message:
//   t=SECONDS kind=KIND [seq=N] [stream=NAME] field=value ...
// t is the time since the session started; texts and data are quoted and escaped.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class SessionRecorder {
public:
    // An empty directory records nothing.
    explicit SessionRecorder(std::string directory);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Creates the file of a new session with its first line.
    void Begin(const std::string& sessionId, const std::string& fields);
    // Appends one line to the session's file (created if the daemon has not seen it start).
    void Append(const std::string& sessionId, const std::string& fields);
    // False when there is no directory to record in.
    bool Records() const { return !directory_.empty(); }

private:
    struct OpenSession {
        std::chrono::steady_clock::time_point start;
        int fd = -1;
    };

    void Write(const std::string& sessionId, const std::string& fields, bool truncate);
    int OpenFile(const std::string& sessionId, bool truncate);

    std::string directory_;
    std::mutex mutex_;
    std::map<std::string, OpenSession> sessions_;
    size_t openFiles_ = 0;
};
