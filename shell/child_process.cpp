// The child side of the fork: from the continue byte to the execution of the real shell.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "child_start.h"
#include "cxsh_log.h"
#include "driver.h"
#include "process_guard.h"
#include "props/properties2.h"
#include "real_shell.h"
#include "session_state.h"
#include "tty_channels.h"

namespace {

// Closes only a valid descriptor and always leaves -1 behind, so a second call on the same slot
// does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Keeps a child-side descriptor clear of 0 to 2 so the dup2 onto them cannot clobber it.
int AboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // Example: with the caller's stdin closed, the stdout slave may open as 0. Left there, the
    // dup2 of the stdin descriptor onto 0 would replace it before it is copied to 1. A failed move
    // keeps the original number.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return moved >= 0 ? moved : fd;
}

// The child's side of one terminal stream: a fresh open of the slave by name.
int OpenSlave(const StreamChannel& ch, const char* openText, const char* doneText) {
    CxLog(CXL_TRACE, openText, ch.childTtyName.c_str());
    // O_CLOEXEC keeps this descriptor from reaching the shell. Only its dup2 copies onto 0 to 2
    // survive the exec, because dup2 does not carry the flag over.
    const int fd = open(ch.childTtyName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        CxLog(CXL_ERROR,
              "Corvix shell child process was unable to open the pty at %s. Open failed with system error: %s "
              "(%d). Ending session and exiting with error:",
              ch.childTtyName.c_str(), strerror(error), error);
        CxLog(CXL_ERROR, "Failed to open slave of pseudo terminal.");
        // _exit leaves the buffered output and exit handlers inherited from the parent untouched
        // in this forked child.
        _exit(1);
    }
    CxLog(CXL_TRACE, doneText, ch.childTtyName.c_str(), fd);
    return fd;
}

void WaitForContinueByte() {
    const int readFd = ContinuePipeReadFd();
    // Without a continue pipe the child goes on at once.
    if (readFd < 0) return;
    CxLog(CXL_TRACE, "Child is waiting for OK to continue");
    // The child's copy of the write end is closed first. Then a parent that closes its end without
    // writing ends the read with end of file instead of leaving the child blocked.
    CloseContinuePipeEnd(1);
    char byte = 0;
    ssize_t r;
    do {
        r = read(readFd, &byte, 1);
    } while (r < 0 && errno == EINTR);
    // End of file and a read error both let the shell start; only the error is logged.
    if (r < 0) {
        const int error = errno;
        CxLog(CXL_WARN,
              "Corvix was unable to receive a 'continue' message before executing the user's real shell.  The "
              "shell is being executed without having received this message.  This is usually not a problem, "
              "but the root cause should be investigated.  The read() system call returned error: %s (%d)",
              strerror(error), error);
    }
    CloseContinuePipeEnd(0);
}

}  // namespace

pid_t ForkUserShell() {
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        CxLog(CXL_ERROR,
              "Corvix was unable to fork itself to start the user's real shell.  Usually this indicates a low "
              "system memory/paging condition.  System call fork() returned error: %s (%d)",
              strerror(error), error);
        CloseContinuePipeEnd(0);
        CloseContinuePipeEnd(1);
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
    // After the byte, the child leads a new session with no controlling terminal, which the
    // TIOCSCTTY below requires.
    setsid();

    CxLog(CXL_TRACE, "in ChildProcess, closing fds");
    // The signal pipe serves the parent's relay handlers and has no use here.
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
    // A terminal stdout that is not its own channel reuses stdin's descriptor.
    if (out.type == TTY_TYPE && out.sameAs == OWN_CHANNEL) {
        fds[1] = OpenSlave(out, "opening pty (%s) as stdout", "The stdout slave pty (%s)(slave fd=%d) ");
    } else if (out.type == TTY_TYPE) {
        CxLog(CXL_TRACE, "The tty of the stdout and stdin is identical(%s).", out.childTtyName.c_str());
        fds[1] = fds[0];
    } else {
        CxLog(CXL_TRACE, "Slave pipe (fd[1]=%d) as stdout", out.pipeFds[1]);
        fds[1] = out.pipeFds[1];
        CloseFd(out.pipeFds[0]);
        // When stderr shares stdout's pipe, both records hold the read end that was just closed.
        // Clearing stderr's copy keeps the later close from hitting a number that may since have
        // been reused.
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

    // All descriptors are moved above 2 before any dup2, so no copy can overwrite one not yet
    // copied. A descriptor shared by two streams is copied to both numbers.
    for (int& fd : fds) fd = AboveStdio(fd);
    static const char* const kDupTexts[3] = {"dup'ing stdin(fd=%d)->(fd=%d)", "dup'ing stdout(fd=%d)->(fd=%d)",
                                             "dup'ing stderr(fd=%d)->(fd=%d)"};
    for (int i = 0; i < 3; ++i) {
        CxLog(CXL_TRACE, kDupTexts[i], i, fds[i]);
        dup2(fds[i], i);
    }

    // Makes the terminal on 0 the controlling terminal of the new session. A failure is only
    // logged, and the shell then runs without one.
    if (ch[STDIN_INDEX].type == TTY_TYPE && ioctl(0, TIOCSCTTY, 0) != 0) {
        CxLog(CXL_DEBUG, "tiocsctty failed errno: %d (%s), clearing errno and coninuing", errno, strerror(errno));
        errno = 0;
    }

    // The log and the property store are released before CloseDescriptorsFrom closes their
    // descriptors, and logging is set up again afterwards.
    logSinkClose(gSession.log);
    gSession.log = nullptr;
    deleteProps(gSession.props);
    gSession.props = nullptr;
    // Only 0, 1 and 2 reach the real shell: the originals of the dup'ed descriptors go as well, and
    // so does anything the caller left open, at whatever number.
    CloseDescriptorsFrom(3);
    InitLogging();

    static const char* const kTermiosTexts[3] = {"Setting the termios of the stdin in child process.",
                                                 "Setting the termios of the stdout in child process.",
                                                 "Setting the termios of the stderr in child process."};
    for (int i = 0; i < 3; ++i) {
        // Attributes and window size go only to a terminal that is its own channel; a shared one
        // is the same terminal.
        if (ch[i].type != TTY_TYPE || ch[i].sameAs != OWN_CHANNEL) continue;
        CxLog(CXL_TRACE, "%s", kTermiosTexts[i]);
        CopyTerminalAttributes(i, &ch[i].savedTermios, &gSession.windowSize);
    }

    // The shell gets the arguments after argv[0]; with argc 0 it gets argv itself and a count of
    // 0.
    const int count = gSession.argc > 0 ? gSession.argc - 1 : 0;
    char* const* arguments = gSession.argc > 0 ? gSession.argv + 1 : gSession.argv;
    ExecUserShell(gSession.realShell.c_str(), count, arguments, gSession.envp);
    // Reached only when ExecUserShell returns: the standard descriptors are closed and the child
    // ends with status 1.
    for (int fd = 0; fd < 3; ++fd) close(fd);
    _exit(1);
}

