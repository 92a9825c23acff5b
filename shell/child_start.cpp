#include "child_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cxsh_backend.h"
#include "cxsh_log.h"
#include "driver.h"
#include "props/properties2.h"
#include "real_shell.h"
#include "relay_loop.h"
#include "session_state.h"
#include "tty_channels.h"

namespace {

int gContinuePipe[2] = {-1, -1};

const int kRelaySignals[] = {SIGWINCH, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGCHLD, SIGPIPE};

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void SetAction(int signo, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls report EINTR to the loop
    sigaction(signo, &action, nullptr);
}

// Keeps a child-side descriptor clear of 0 to 2 so the dup2 onto them cannot clobber it.
int AboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD, 3);
    return moved >= 0 ? moved : fd;
}

// The child's side of one terminal stream: a fresh open of the slave by name.
int OpenSlave(const StreamChannel& ch, const char* openText, const char* doneText) {
    CxLog(CXL_TRACE, openText, ch.childTtyName.c_str());
    const int fd = open(ch.childTtyName.c_str(), O_RDWR);
    if (fd < 0) {
        const int error = errno;
        CxLog(CXL_ERROR,
              "Corvix shell child process was unable to open the pty at %s. Open failed with system error: %s "
              "(%d). Ending session and exiting with error:",
              ch.childTtyName.c_str(), strerror(error), error);
        CxLog(CXL_ERROR, "Failed to open slave of pseudo terminal.");
        _exit(1);
    }
    CxLog(CXL_TRACE, doneText, ch.childTtyName.c_str(), fd);
    return fd;
}

void WaitForContinueByte() {
    if (gContinuePipe[0] < 0) return;
    CxLog(CXL_TRACE, "Child is waiting for OK to continue");
    CloseFd(gContinuePipe[1]);
    char byte = 0;
    ssize_t r;
    do {
        r = read(gContinuePipe[0], &byte, 1);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        const int error = errno;
        CxLog(CXL_WARN,
              "Corvix was unable to receive a 'continue' message before executing the user's real shell.  The "
              "shell is being executed without having received this message.  This is usually not a problem, "
              "but the root cause should be investigated.  The read() system call returned error: %s (%d)",
              strerror(error), error);
    }
    CloseFd(gContinuePipe[0]);
}

void SendContinueByte() {
    if (gContinuePipe[1] < 0) return;
    CxLog(CXL_TRACE, "Parent is telling child it is OK to continue");
    CloseFd(gContinuePipe[0]);
    const char byte = 0;
    ssize_t r;
    do {
        r = write(gContinuePipe[1], &byte, 1);
    } while (r < 0 && errno == EINTR);
    if (r != 1) {
        const int error = r < 0 ? errno : EIO;
        CxLog(CXL_WARN,
              "Corvix was unable to send a 'continue' message to initiate execution of the user's real shell.  "
              "This is usually not a problem, but the root cause should be investigated.  The write() system "
              "call returned error: %s (%d)",
              strerror(error), error);
    }
    CloseFd(gContinuePipe[1]);
    CxLog(CXL_TRACE, "Parent told child to continue");
}

int ExitCodeOf(int waitStatus) { return (waitStatus >> 8) & 0xff; }

}  // namespace

bool CreateSignalPipe() {
    if (pipe(gSession.signalPipe) != 0) return false;
    // A handler must never block on a full pipe; a signal that does not fit is dropped.
    fcntl(gSession.signalPipe[1], F_SETFL, O_NONBLOCK);
    return true;
}

void LogSignalPipeFailure(bool mayContinueUnaudited, int error) {
    if (mayContinueUnaudited)
        CxLog(CXL_WARN,
              "Corvix was unable to open a pipe for handling of signals. System call pipe() failed with error: %s "
              "(%d) for user %s. The user is allowed to continue login and is not audited.",
              strerror(error), error, gSession.userName.c_str());
    else
        CxLog(CXL_ERROR,
              "Corvix was unable to open a pipe for handling of signals. System call pipe() failed with error: %s "
              "(%d) for user %s.  Exiting with failure.",
              strerror(error), error, gSession.userName.c_str());
}

void CreateContinuePipe() {
    if (pipe(gContinuePipe) == 0) return;
    const int error = errno;
    gContinuePipe[0] = gContinuePipe[1] = -1;
    CxLog(CXL_WARN,
          "Corvix was unable to create a communication pipe to the user's real shell.  Usually this indicates "
          "that the system reached the limit of open files.  System call pipe() returned error: %s (%d)",
          strerror(error), error);
}

int ContinuePipeReadFd() { return gContinuePipe[0]; }
int ContinuePipeWriteFd() { return gContinuePipe[1]; }

pid_t ForkUserShell() {
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        CxLog(CXL_ERROR,
              "Corvix was unable to fork itself to start the user's real shell.  Usually this indicates a low "
              "system memory/paging condition.  System call fork() returned error: %s (%d)",
              strerror(error), error);
        CloseFd(gContinuePipe[0]);
        CloseFd(gContinuePipe[1]);
        return -1;
    }
    if (pid == 0) ChildProcess();
    CxLog(CXL_TRACE, "forked, i am the parent of %d", static_cast<int>(pid));
    gSession.childPid = pid;
    return pid;
}

void ChildProcess() {
    CxLog(CXL_TRACE, "forked, i am the child");
    WaitForContinueByte();
    CxLog(CXL_TRACE, "Child is OK to continue");
    setsid();

    CxLog(CXL_TRACE, "in ChildProcess, closing fds");
    CloseFd(gSession.signalPipe[0]);
    CloseFd(gSession.signalPipe[1]);
    CxLog(CXL_TRACE, "opening slave communication end.");

    StreamChannel* ch = gSession.channels;
    int fds[3] = {-1, -1, -1};
    if (ch[STDIN_INDEX].type == TTY_TYPE) {
        fds[0] = OpenSlave(ch[STDIN_INDEX], "opening pty (%s) as stdin", "The stdin slave pty (%s)(slave fd=%d) ");
    } else {
        CxLog(CXL_TRACE, "Slave pipe (fd[0]=%d) as stdin", ch[STDIN_INDEX].pipeFds[0]);
        fds[0] = ch[STDIN_INDEX].pipeFds[0];
        CloseFd(ch[STDIN_INDEX].pipeFds[1]);
    }

    StreamChannel& out = ch[STDOUT_INDEX];
    if (out.type == TTY_TYPE && out.sameAs == OWN_CHANNEL) {
        fds[1] = OpenSlave(out, "opening pty (%s) as stdout", "The stdout slave pty (%s)(slave fd=%d) ");
    } else if (out.type == TTY_TYPE) {
        CxLog(CXL_TRACE, "The tty of the stdout and stdin is identical(%s).", out.childTtyName.c_str());
        fds[1] = fds[0];
    } else {
        CxLog(CXL_TRACE, "Slave pipe (fd[1]=%d) as stdout", out.pipeFds[1]);
        fds[1] = out.pipeFds[1];
        CloseFd(out.pipeFds[0]);
        if (ch[STDERR_INDEX].type == PIPE_TYPE && ch[STDERR_INDEX].sameAs == SAME_AS_STDOUT)
            ch[STDERR_INDEX].pipeFds[0] = -1;  // shared, closed just now
    }

    StreamChannel& err = ch[STDERR_INDEX];
    if (err.type == TTY_TYPE && err.sameAs == OWN_CHANNEL) {
        fds[2] = OpenSlave(err, "opening pty (%s) as stderr", "The stderr slave pty (%s)(slave fd=%d) ");
    } else if (err.type == TTY_TYPE && err.sameAs == SAME_AS_STDIN) {
        CxLog(CXL_TRACE, "The tty of the stderr and stdin is identical(%s).", err.childTtyName.c_str());
        fds[2] = fds[0];
    } else if (err.type == TTY_TYPE) {
        CxLog(CXL_TRACE, "The tty of the stderr and stdout is identical(%s).", err.childTtyName.c_str());
        fds[2] = fds[1];
    } else if (err.sameAs == OWN_CHANNEL) {
        CxLog(CXL_TRACE, "Slave pipe (fd[1]=%d) as stderr", err.pipeFds[1]);
        CloseFd(err.pipeFds[0]);
        fds[2] = err.pipeFds[1];
    } else {
        CxLog(CXL_TRACE, "The stderr and stdout use the same pipes opened by parent process(fd[1]=%d)",
              err.pipeFds[1]);
        CloseFd(err.pipeFds[0]);
        fds[2] = err.pipeFds[1];
    }

    for (int& fd : fds) fd = AboveStdio(fd);
    static const char* const kDupTexts[3] = {"dup'ing stdin(fd=%d)->(fd=%d)", "dup'ing stdout(fd=%d)->(fd=%d)",
                                             "dup'ing stderr(fd=%d)->(fd=%d)"};
    for (int i = 0; i < 3; ++i) {
        CxLog(CXL_TRACE, kDupTexts[i], i, fds[i]);
        dup2(fds[i], i);
    }

    if (ch[STDIN_INDEX].type == TTY_TYPE && ioctl(0, TIOCSCTTY, 0) != 0) {
        CxLog(CXL_DEBUG, "tiocsctty failed errno: %d (%s), clearing errno and coninuing", errno, strerror(errno));
        errno = 0;
    }

    logSinkClose(gSession.log);
    gSession.log = nullptr;
    deleteProps(gSession.props);
    gSession.props = nullptr;
    // Only 0, 1 and 2 reach the real shell: the originals of the dup'ed descriptors go as well.
    for (int fd = 3; fd < 100; ++fd) close(fd);
    InitLogging();

    static const char* const kTermiosTexts[3] = {"Setting the termios of the stdin in child process.",
                                                 "Setting the termios of the stdout in child process.",
                                                 "Setting the termios of the stderr in child process."};
    for (int i = 0; i < 3; ++i) {
        if (ch[i].type != TTY_TYPE || ch[i].sameAs != OWN_CHANNEL) continue;
        CxLog(CXL_TRACE, "%s", kTermiosTexts[i]);
        CopyTerminalAttributes(i, &ch[i].savedTermios, &gSession.windowSize);
    }

    const int count = gSession.argc > 0 ? gSession.argc - 1 : 0;
    char* const* arguments = gSession.argc > 0 ? gSession.argv + 1 : gSession.argv;
    ExecUserShell(gSession.realShell.c_str(), count, arguments, gSession.envp);
    for (int fd = 0; fd < 3; ++fd) close(fd);
    _exit(1);
}

int RunParentSide() {
    const pid_t child = gSession.childPid;
    CxshBackend* backend = gSession.backend;
    if (backend != nullptr) {
        backend->Send(BE_PGID, nullptr, static_cast<size_t>(child));
        backend->Send(BE_WINSIZE, &gSession.windowSize, sizeof gSession.windowSize);
    }

    StreamChannel* ch = gSession.channels;
    int childEnds[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (ch[i].type == TTY_TYPE && ch[i].sameAs == OWN_CHANNEL)
            childEnds[i] = ch[i].slave;
        else if (ch[i].type == PIPE_TYPE)
            childEnds[i] = ch[i].pipeFds[i == STDIN_INDEX ? 0 : 1];
    }
    for (int i = 0; i < 3; ++i) {
        const int fd = childEnds[i];
        if (fd < 0) continue;
        close(fd);
        for (int j = i; j < 3; ++j)
            if (childEnds[j] == fd) childEnds[j] = -1;
    }
    // The records must not name descriptors that are gone.
    for (int i = 0; i < 3; ++i) {
        if (ch[i].type == TTY_TYPE)
            ch[i].slave = -1;
        else
            ch[i].pipeFds[i == STDIN_INDEX ? 0 : 1] = -1;
    }

    CxLog(CXL_TRACE, "setting signal handlers");
    InstallRelaySignals();
    CxLog(CXL_TRACE, "starting parent process loop");
    const char* argv0 = gSession.argc > 0 ? gSession.argv[0] : "";
    SendBanner(gSession.argc, gSession.argv, BannerGivenName(argv0, gSession.realShell));
    SendContinueByte();
    const int result = parent_process();
    CxLog(CXL_TRACE, "parent_process returned %d", result);
    return result;
}

std::string BannerGivenName(const char* argv0, const std::string& realShell) {
    return (argv0 != nullptr && argv0[0] == '-' ? "-" : "") + realShell;
}

void SendBanner(int argc, char** argv, const std::string& givenName) {
    const bool given = !givenName.empty();
    std::string banner = given ? givenName : (argc > 0 && argv[0] ? argv[0] : "");
    banner += ' ';
    for (int i = 1; i < argc; ++i) {
        banner += argv[i] ? argv[i] : "";
        banner += ' ';
    }
    CxshBackend* backend = gSession.backend;
    if (backend != nullptr) {
        backend->Send(BE_DATA, banner.data(), banner.size());
        backend->Flush();
        backend->Send(BE_DATA, "\r\n", 2);
    }
    CxLog(CXL_DEBUG, "Banner = %s; argv[0] source = %s", banner.c_str(), given ? "given" : "argv[0]");
}

void RelaySignalHandler(int signo) {
    const int savedErrno = errno;
    if (signo == SIGHUP) {
        if (gSession.childPid > 0) kill(gSession.childPid, SIGHUP);
    } else if (gSession.signalPipe[1] >= 0) {
        const int value = signo;
        ssize_t r = write(gSession.signalPipe[1], &value, sizeof value);
        (void)r;
    }
    errno = savedErrno;
}

void InstallRelaySignals() {
    for (int signo : kRelaySignals) SetAction(signo, RelaySignalHandler);
}

void ResetRelaySignals() {
    for (int signo : kRelaySignals) {
        if (signo == SIGHUP) continue;
        SetAction(signo, signo == SIGCHLD ? SIG_DFL : SIG_IGN);
    }
}

void WaitForChild() {
    if (gSession.childPid <= 0 || gSession.childReaped) return;
    CxLog(CXL_DEBUG, "sub process %d has not yet returned, waiting.", gSession.childPid);
    int status = 0;
    pid_t r = waitpid(gSession.childPid, &status, 0);
    if (r < 0 && errno == EINTR) {
        CxLog(CXL_DEBUG, "received SIGHUP while waiting, ignoring further hups and waiting further.");
        SetAction(SIGHUP, SIG_IGN);
        r = waitpid(gSession.childPid, &status, 0);
    }
    if (r == gSession.childPid) {
        gSession.childStatus = ExitCodeOf(status);
        CxLog(CXL_DEBUG, "child exited with retcode: %d", gSession.childStatus);
        gSession.childReaped = true;
    }
}

int SettleExitStatus(int loopResult) {
    if (gSession.childPid > 0 && gSession.childReaped && gSession.childStatus >= 0) return gSession.childStatus;
    return gSession.forcedStop || gSession.brokenPipe ? 1 : loopResult;
}
