// A pseudo-terminal driver for integration tests: runs a program on a new terminal (as its
// controlling terminal), types bytes, resizes the window, reads what the program writes with
// time-outs, and collects the exit status. Reading can be slowed down or stopped so the terminal
// fills up.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include "sandbox.h"

namespace zcxtest {

struct PtyOptions {
    std::vector<std::string> argv;           // argv[0] included, passed exactly
    std::string program;                     // path executed; default argv[0]
    std::map<std::string, std::string> env;  // the whole environment
    bool asUser = false;                     // drop to `user` before executing
    TestUser user;
    unsigned short rows = 24, cols = 80;
    // Redirections of the program's standard streams away from the terminal:
    bool stdinFromPipe = false;  // descriptor 0 is a pipe; see PtySession::WriteStdinPipe
    std::string stdoutFile;      // descriptor 1 appends to this file
    std::string stderrFile;      // descriptor 2 appends to this file ("&1": same as descriptor 1)
};

class PtySession {
public:
    explicit PtySession(const PtyOptions& options);
    ~PtySession();  // kills the program when it is still running
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t Pid() const { return pid_; }
    int Master() const { return master_; }
    // The terminal's own side, opened by the driver so its attributes can be read at any time.
    int Slave() const { return slave_; }
    std::string SlaveName() const { return slaveName_; }
    struct termios SlaveAttributes() const;
    // The terminal's attributes before the program started (what a restore must give back).
    const struct termios& InitialAttributes() const { return initial_; }

    // Writes bytes as if typed on the terminal.
    void Type(const std::string& bytes);
    // Writes to / closes the program's standard-input pipe (stdinFromPipe).
    void WriteStdinPipe(const std::string& bytes);
    void CloseStdinPipe();
    // New window size; the kernel signals the terminal's foreground process group.
    void Resize(unsigned short rows, unsigned short cols);
    // Closes the driver's side of the terminal (the user's line goes away).
    void Hangup();

    // Reads until `text` has appeared in the output (searching from `from`), or the time-out.
    bool WaitFor(const std::string& text, int timeoutMs, size_t from = 0);
    // Reads until the program has exited and its terminal is drained, or the time-out.
    // With slow reading set, each read takes at most `bytes` and is followed by a pause.
    void ReadUntilExit(int timeoutMs);
    void SetSlowReading(size_t bytes, int pauseMs);
    // The exit status: code, 128 + signal, or -1 on time-out.
    int WaitExit(int timeoutMs);

    const std::string& Output() const { return output_; }
    // Milliseconds since start at which output_ reached each size (one entry per read).
    const std::vector<std::pair<size_t, long>>& ReadTimes() const { return readTimes_; }
    long ElapsedMs() const;

private:
    bool ReadOnce(int waitMs);
    bool Reap(bool block);

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    int stdinPipe_ = -1;
    std::string slaveName_;
    struct termios initial_ {};
    std::string output_;
    std::vector<std::pair<size_t, long>> readTimes_;
    size_t slowBytes_ = 0;
    int slowPauseMs_ = 0;
    bool exited_ = false;
    int status_ = -1;
    long startMs_ = 0;
};

}  // namespace zcxtest
