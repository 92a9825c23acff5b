/*
 * Runs the parent side of an audited start around the fork. Before the fork, the continue pipe and
 * the signal pipe are created. After it, RunParentSide reports the child to the backend and closes
 * the child's ends of the streams. It then installs the relay handlers, sends the banner and only
 * then the continue byte the child is waiting for, and runs parent_process. Afterwards,
 * WaitForChild and EndChildSessionAfterEarlyStop reap the shell, killing its session when the loop
 * stopped early, and SettleExitStatus picks the exit status. gSession carries the pids,
 * descriptors and flags between these steps, and the handlers reach the loop only through the
 * signal pipe.
 */
#include "child_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cxsh_backend.h"
#include "cxsh_log.h"
#include "relay_loop.h"
#include "session_state.h"

namespace {

// Index 0 is the read end the child waits on, 1 the write end; -1 marks an end that is closed or
// was never created.
int gContinuePipe[2] = {-1, -1};

// Handled by RelaySignalHandler while the loop runs; ResetRelaySignals takes back all of them
// except SIGHUP.
const int kRelaySignals[] = {SIGWINCH, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGCHLD, SIGPIPE};

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void SetAction(int signo, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    // Every signal is blocked while a handler runs, so handlers never interleave their writes to
    // the signal pipe.
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls report EINTR to the loop
    sigaction(signo, &action, nullptr);
}

void SendContinueByte() {
    if (gContinuePipe[1] < 0) return;
    CxLog(CXL_TRACE, "Parent is telling child it is OK to continue");
    // The parent has no use for its copy of the read end.
    CloseFd(gContinuePipe[0]);
    const char byte = 0;
    ssize_t r;
    do {
        r = write(gContinuePipe[1], &byte, 1);
    } while (r < 0 && errno == EINTR);
    if (r != 1) {
        // A write of 0 bytes sets no errno and is reported as EIO.
        const int error = r < 0 ? errno : EIO;
        CxLog(CXL_WARN,
              "Corvix was unable to send a 'continue' message to initiate execution of the user's real shell.  "
              "This is usually not a problem, but the root cause should be investigated.  The write() system "
              "call returned error: %s (%d)",
              strerror(error), error);
    }
    // Once this write end is closed, any further read in the child ends with end of file.
    CloseFd(gContinuePipe[1]);
    CxLog(CXL_TRACE, "Parent told child to continue");
}

// The exit-code byte of a wait status: exit(3) gives 0x0300, hence 3. A shell killed by a signal
// keeps only the signal in the low byte, so it yields 0.
int ExitCodeOf(int waitStatus) { return (waitStatus >> 8) & 0xff; }

// The hang-up wait polls at most 2000 / 20 = 100 times.
constexpr int kHangupGraceMs = 2000;
constexpr int kReapPollMs = 20;

// SIGKILL to every process of the session `leader` leads, found by the session id in /proc.
void KillSession(pid_t leader) {
    kill(-leader, SIGKILL);
    // The pid itself is signalled only while it is unreaped, since a reaped pid may already name
    // another process.
    if (!gSession.childReaped) kill(leader, SIGKILL);
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (struct dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        // Only all-digit directory names are processes.
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* file = fopen(path, "re");
        if (file == nullptr) continue;
        char text[1024];
        const size_t n = fread(text, 1, sizeof text - 1, file);
        fclose(file);
        text[n] = '\0';
        // Fields are read after the last ')', because a command name may contain spaces and
        // parentheses. They are state, parent, process group and session, and a matching session
        // id marks the process for killing.
        const char* close = strrchr(text, ')');
        int ppid = 0, group = 0, session = 0;
        char state = 0;
        if (close != nullptr && sscanf(close + 1, " %c %d %d %d", &state, &ppid, &group, &session) == 4 &&
            session == leader)
            kill(static_cast<pid_t>(pid), SIGKILL);
    }
    closedir(proc);
}

}  // namespace

// Both ends close on exec, so neither reaches the shell.
bool CreateSignalPipe() {
    if (pipe2(gSession.signalPipe, O_CLOEXEC) != 0) return false;
    // A handler must never block on a full pipe; a signal that does not fit is dropped.
    fcntl(gSession.signalPipe[1], F_SETFL, O_NONBLOCK);
    return true;
}

// Only logs; whether the start goes on unaudited is the caller's decision, and the message wording
// follows the flag.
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
    if (pipe2(gContinuePipe, O_CLOEXEC) == 0) return;
    const int error = errno;
    // With both ends at -1, the child skips its wait and SendContinueByte does nothing.
    gContinuePipe[0] = gContinuePipe[1] = -1;
    CxLog(CXL_WARN,
          "Corvix was unable to create a communication pipe to the user's real shell.  Usually this indicates "
          "that the system reached the limit of open files.  System call pipe() returned error: %s (%d)",
          strerror(error), error);
}

int ContinuePipeReadFd() { return gContinuePipe[0]; }
// Any end other than 0 closes the write end.
void CloseContinuePipeEnd(int end) { CloseFd(gContinuePipe[end == 0 ? 0 : 1]); }
int ContinuePipeWriteFd() { return gContinuePipe[1]; }

int RunParentSide() {
    const pid_t child = gSession.childPid;
    CxshBackend* backend = gSession.backend;
    if (backend != nullptr) {
        // The child's pid travels in the size argument with no data. After the child's setsid,
        // that pid is also the shell's process group id.
        backend->Send(BE_PGID, nullptr, static_cast<size_t>(child));
        backend->Send(BE_WINSIZE, &gSession.windowSize, sizeof gSession.windowSize);
    }

    StreamChannel* ch = gSession.channels;
    int childEnds[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        // Collects only descriptors the parent opened for the child: a terminal slave of its own
        // channel, the read end of a stdin pipe, or the write end of an output pipe.
        if (ch[i].type == TTY_TYPE && ch[i].sameAs == OWN_CHANNEL)
            childEnds[i] = ch[i].slave;
        else if (ch[i].type == PIPE_TYPE)
            childEnds[i] = ch[i].pipeFds[i == STDIN_INDEX ? 0 : 1];
    }
    // Each descriptor is closed once even when streams share it (stdout and stderr on one pipe),
    // because the later slots holding it are cleared. While the parent held these ends, the end of
    // the shell would not end the parent's reads of the other ends.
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
    // The handlers are in place before the child may run, so a SIGCHLD from a shell that ends at
    // once is not missed. The banner goes before the continue byte, so it precedes any output of
    // the shell.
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
    // Example: argv0 "-login" and realShell "/bin/bash" give "-/bin/bash". An empty realShell with
    // an argv0 not starting with '-' gives "", and SendBanner then falls back to argv[0].
    return (argv0 != nullptr && argv0[0] == '-' ? "-" : "") + realShell;
}

void SendBanner(int argc, char** argv, const std::string& givenName) {
    const bool given = !givenName.empty();
    // Every word, the last one included, is followed by a space: given "/bin/bash" and the
    // arguments "-c" and "ls", the banner is "/bin/bash -c ls ". A null argument adds just the
    // space.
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
    // SIGHUP goes straight to the shell's pid; every other signal is written as an int to the
    // nonblocking pipe for the loop, and a failed write is ignored. errno is restored so the
    // interrupted code sees its own value.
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
    // A mask inherited from the caller must not keep the relay from learning that the shell
    // ended or that it is told to stop; the shell keeps the caller's mask (it was forked before).
    sigset_t relaySignals;
    sigemptyset(&relaySignals);
    for (int signo : kRelaySignals) sigaddset(&relaySignals, signo);
    sigprocmask(SIG_UNBLOCK, &relaySignals, nullptr);
}

void ResetRelaySignals() {
    for (int signo : kRelaySignals) {
        // SIGHUP keeps the relay handler. SIGCHLD returns to the default so waitpid can still
        // collect the shell, which an ignored SIGCHLD would prevent. The other signals are
        // ignored.
        if (signo == SIGHUP) continue;
        SetAction(signo, signo == SIGCHLD ? SIG_DFL : SIG_IGN);
    }
}

void WaitForChild() {
    if (gSession.childPid <= 0 || gSession.childReaped) return;
    CxLog(CXL_DEBUG, "sub process %d has not yet returned, waiting.", gSession.childPid);
    int status = 0;
    pid_t r = waitpid(gSession.childPid, &status, 0);
    // Without SA_RESTART, a signal interrupts the wait; SIGHUP is then ignored and the wait is
    // repeated once.
    if (r < 0 && errno == EINTR) {
        CxLog(CXL_DEBUG, "received SIGHUP while waiting, ignoring further hups and waiting further.");
        SetAction(SIGHUP, SIG_IGN);
        r = waitpid(gSession.childPid, &status, 0);
    }
    // Only a wait that returns the shell's pid records its code and marks it reaped.
    if (r == gSession.childPid) {
        gSession.childStatus = ExitCodeOf(status);
        CxLog(CXL_DEBUG, "child exited with retcode: %d", gSession.childStatus);
        gSession.childReaped = true;
    }
}

void EndChildSessionAfterEarlyStop() {
    if (gSession.childPid <= 0 || gSession.childReaped) return;
    // Acts only when the shell is unreaped and the loop stopped for a signal, a broken pipe or the
    // user's quit. The signal reason is chosen first when several apply.
    if (!gSession.forcedStop && !gSession.brokenPipe && !gSession.quit) return;
    char reason[160];
    if (gSession.forcedStop)
        snprintf(reason, sizeof reason, "the auditing process received signal %d", gSession.stopSignal);
    else
        snprintf(reason, sizeof reason, "%s",
                 gSession.brokenPipe ? "the auditing process lost its terminal (broken pipe)"
                                     : "the user chose to quit the held session");
    CxLog(CXL_WARN, "Corvix ended the audited session of process %d because %s.", gSession.childPid, reason);
    // The record says why it ends here, so a shell that outlived the relay never looks like a
    // session that ended normally.
    if (gSession.backend != nullptr) {
        const std::string note = std::string("\r\nCorvix ended this session because ") + reason + ".\r\n";
        gSession.backend->Send(BE_DATA, note.data(), note.size());
    }
    const pid_t child = gSession.childPid;
    kill(-child, SIGHUP);  // the shell leads its own session and process group
    kill(child, SIGHUP);
    // Polls every 20 ms for up to 2000 ms; a shell reaped here keeps its exit code.
    for (int waited = 0; waited < kHangupGraceMs; waited += kReapPollMs) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            gSession.childStatus = ExitCodeOf(status);
            gSession.childReaped = true;
            CxLog(CXL_DEBUG, "child exited with retcode: %d", gSession.childStatus);
            break;
        }
        usleep(kReapPollMs * 1000);
    }
    // Whatever ignored the hang-up in the shell's session goes now.
    KillSession(child);
}

int SettleExitStatus(int loopResult) {
    // The shell's own recorded exit code wins once it is reaped. Otherwise a forced stop or a
    // broken pipe gives 1, and anything else gives the loop's result.
    if (gSession.childPid > 0 && gSession.childReaped && gSession.childStatus >= 0) return gSession.childStatus;
    return gSession.forcedStop || gSession.brokenPipe ? 1 : loopResult;
}
