// Runs cxd-dev for a test: a private directory holds its socket, capture file and session
// records; the daemon is stopped and the directory removed when the runner goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct CapturedFrame {
    long number = 0;      // order of arrival over the daemon's life, from 1
    long connection = 0;  // order of the connection, from 1
    uint32_t id = 0;
    std::vector<uint8_t> body;  // the frame after its 8-byte header: id, fields, end tag
};

class CxdDevRunner {
public:
    CxdDevRunner();
    ~CxdDevRunner();
    CxdDevRunner(const CxdDevRunner&) = delete;
    CxdDevRunner& operator=(const CxdDevRunner&) = delete;

    // Starts "cxd-dev serve" with the runner's socket, capture file and record directory plus
    // the given options; returns once the socket accepts connections. An answers file, when
    // given, is written into the directory first.
    bool Start(const std::vector<std::string>& options, const std::string& answers = "");
    // Ends the daemon, a paused one too.
    void Stop();
    // Stops the daemon as SIGSTOP does and returns once every one of its threads has stopped: a
    // thread only stops when it next runs, so until then it may still read and answer a request.
    bool Pause();
    // Lets a paused daemon run again.
    bool Resume();

    // Listens at this path instead of the runner's directory (set before Start).
    void SetSocketPath(const std::string& path) { socketPath_ = path; }

    const std::string& Directory() const { return directory_; }
    // The daemon's process id while it runs (the runner's own child, not yet reaped), or -1.
    pid_t Pid() const { return pid_; }
    std::string SocketPath() const { return socketPath_.empty() ? directory_ + "/audit" : socketPath_; }
    std::string RecordDirectory() const { return directory_ + "/sessions"; }
    // Every frame captured so far, in order of arrival.
    std::vector<CapturedFrame> Frames() const;
    // Paths of the session records, sorted.
    std::vector<std::string> SessionFiles() const;

    static std::string BinaryPath();

private:
    std::string directory_;
    std::string socketPath_;
    pid_t pid_ = -1;
};

std::string ReadWholeFile(const std::string& path);

struct ProgramResult {
    int status = -1;  // exit code, -1 when the program did not exit normally
    std::string out;  // its standard output
};
// Runs a program (args[0] is its path) to its end, collecting its standard output.
ProgramResult RunProgram(std::vector<std::string> args);
