/*
 * Runs a program on a new pseudo-terminal and drives it from the master side. The constructor
 * opens master and slave, then forks; the child makes the slave its controlling terminal and
 * standard streams before it executes the program, and the parent sets its master to non-blocking.
 * Each read goes through ReadOnce, which appends to output_ and records the size and elapsed
 * milliseconds. WaitFor, ReadUntilExit and WaitExit loop over ReadOnce against deadlines. Reap
 * stores the exit status once, so the destructor kills only a program still running.
 */
#include "pty_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zcxtest {
namespace {

long NowMs() {
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void WriteFully(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("pty write failed: ") + strerror(errno));
        off += static_cast<size_t>(n);
    }
}

int OpenAppend(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666); }

}  // namespace

PtySession::PtySession(const PtyOptions& options) {
    // O_NOCTTY keeps the test process from taking this terminal as its own controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    slaveName_ = ptsname(master_);
    const struct winsize size = {options.rows, options.cols, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    // The driver keeps its own slave descriptor so attributes stay readable at any time; initial_
    // is captured before the program can change them.
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("cannot open the terminal's slave");
    tcgetattr(slave_, &initial_);

    int stdinPipe[2] = {-1, -1};
    if (options.stdinFromPipe && pipe(stdinPipe) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> envText;
    for (const auto& kv : options.env) envText.push_back(kv.first + "=" + kv.second);
    std::vector<char*> argv, envp;
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // An empty program falls back to argv[0]; at() throws when argv is empty as well.
    const std::string program = options.program.empty() ? options.argv.at(0) : options.program;

    startMs_ = NowMs();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The new session has no controlling terminal, so the slave opened below without O_NOCTTY,
        // together with TIOCSCTTY, becomes the child's controlling terminal.
        setsid();
        const int tty = open(slaveName_.c_str(), O_RDWR);
        if (tty < 0) _exit(125);
        ioctl(tty, TIOCSCTTY, 0);
        int fds[3] = {tty, tty, tty};
        if (options.stdinFromPipe) fds[0] = stdinPipe[0];
        if (!options.stdoutFile.empty()) fds[1] = OpenAppend(options.stdoutFile);
        if (options.stderrFile == "&1")
            fds[2] = fds[1];
        else if (!options.stderrFile.empty())
            fds[2] = OpenAppend(options.stderrFile);
        // Each source is first copied to descriptor 10 or above, so the dup2 calls onto 0 to 2
        // cannot overwrite a source still needed, such as a file that opened as descriptor 1.
        for (int i = 0; i < 3; ++i) {
            const int moved = fcntl(fds[i], F_DUPFD, 10);
            fds[i] = moved;
        }
        for (int i = 0; i < 3; ++i) dup2(fds[i], i);
        // Closing every descriptor from 3 up to 1023 drops master, slave, the high copies and the
        // pipe's write end, leaving the program with only 0 to 2 from this setup.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (options.asUser) DropPrivileges(options.user);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes its read end, so the program sees end-of-file once CloseStdinPipe closes
    // the write end.
    if (options.stdinFromPipe) {
        close(stdinPipe[0]);
        stdinPipe_ = stdinPipe[1];
    }
    // A non-blocking master means a read after poll cannot hang.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
    for (int fd : {master_, slave_, stdinPipe_})
        if (fd >= 0) close(fd);
}

struct termios PtySession::SlaveAttributes() const {
    struct termios t;
    std::memset(&t, 0, sizeof t);
    tcgetattr(slave_, &t);
    return t;
}

void PtySession::Type(const std::string& bytes) { WriteFully(master_, bytes); }

void PtySession::WriteStdinPipe(const std::string& bytes) { WriteFully(stdinPipe_, bytes); }

void PtySession::CloseStdinPipe() {
    if (stdinPipe_ >= 0) close(stdinPipe_);
    stdinPipe_ = -1;
}

void PtySession::Resize(unsigned short rows, unsigned short cols) {
    const struct winsize size = {rows, cols, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::Hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

long PtySession::ElapsedMs() const { return NowMs() - startMs_; }

bool PtySession::ReadOnce(int waitMs) {
    if (master_ < 0) return false;
    struct pollfd p = {master_, POLLIN, 0};
    // POLLHUP counts as readable, so bytes left after the program closed the terminal are still
    // read; read then returns 0 or less once the terminal is drained.
    if (poll(&p, 1, waitMs) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return false;
    char buf[65536];
    // When slowBytes_ is set and smaller than the buffer, it limits each read; a value of 100
    // makes a 4000-byte burst take 40 reads, each followed by the pause.
    const size_t want = slowBytes_ > 0 && slowBytes_ < sizeof buf ? slowBytes_ : sizeof buf;
    const ssize_t n = read(master_, buf, want);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    readTimes_.push_back({output_.size(), ElapsedMs()});
    if (slowPauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowPauseMs_));
    return true;
}

bool PtySession::Reap(bool block) {
    if (exited_) return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r != pid_) return false;
    exited_ = true;
    // A death by signal maps to 128 + signal, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool PtySession::WaitFor(const std::string& text, int timeoutMs, size_t from) {
    const long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (output_.find(text, from) != std::string::npos) return true;
        const long left = deadline - NowMs();
        if (left <= 0) return false;
        // Reads wait at most 50 ms each, so the text and the deadline are checked often.
        ReadOnce(static_cast<int>(left < 50 ? left : 50));
    }
}

void PtySession::ReadUntilExit(int timeoutMs) {
    const long deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
        const bool got = ReadOnce(20);
        // A reap is tried only after an idle read, so output keeps being collected while the
        // program is still writing.
        if (!got && Reap(false)) {
            // The program is gone; take what is still buffered in the terminal.
            while (ReadOnce(50)) {
            }
            return;
        }
    }
}

void PtySession::SetSlowReading(size_t bytes, int pauseMs) {
    slowBytes_ = bytes;
    slowPauseMs_ = pauseMs;
}

// Returns -1 when the time-out passed before Reap saw the exit.
int PtySession::WaitExit(int timeoutMs) {
    ReadUntilExit(timeoutMs);
    return exited_ ? status_ : -1;
}

}  // namespace zcxtest
