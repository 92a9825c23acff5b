/*
 * Builds the child's standard streams in steps that share gSession. ClassifyStdStreams records
 * whether descriptors 0 to 2 are terminals and which of them share a terminal or file.
 * CreateChannels then opens a pseudo-terminal for each terminal stream with its own channel and a
 * pipe for each other stream with its own channel. Shared streams point at the earlier channel,
 * and the closing functions release each descriptor once. Around the session the user's terminal
 * runs in raw mode, and it is restored afterwards from the attributes saved during classification
 * or when "/dev/tty" was opened.
 */
#include "tty_channels.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cxsh_log.h"
#include "props/properties2.h"
#include "session_state.h"

namespace {

const char* const kDevTty = "/dev/tty";
const char* const kOpenerListKey = "cxsh.devtty.opener.list";
// Default list handed to the store query that decides whether the audit target counts as a
// "/dev/tty" opener.
const char* const kOpenerListDefault = "ssh,rkdo,sudo";

// Reads the terminal facts of one descriptor into its record.
void ReadTerminal(int fd, StreamChannel& channel) {
    // The record is reset first, so a descriptor that is not a terminal ends as PIPE_TYPE with its
    // own channel and empty names.
    channel = StreamChannel();
    if (!isatty(fd)) return;
    channel.type = TTY_TYPE;
    const char* name = ttyname(fd);
    // ttyname may return null; the name is then left empty.
    channel.parentTtyName = name ? name : "";
    // These saved attributes are what RestoreUserTerminal puts back when no "/dev/tty" descriptor
    // was opened.
    tcgetattr(fd, &channel.savedTermios);
}

bool SameTerminal(const StreamChannel& earlier, const StreamChannel& later) {
    // Only the earlier record is checked for being a terminal, so callers test the later one
    // themselves. Equality is by device name, e.g. both "/dev/pts/3".
    return earlier.type == TTY_TYPE && earlier.parentTtyName == later.parentTtyName;
}

bool SameInode(int a, int b) {
    struct stat sa, sb;
    // If either fstat fails, the two count as not shared.
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_ino == sb.st_ino;
}

// Sets the file status flags to O_NONBLOCK alone; callers ignore the result.
int SetNonBlocking(int fd) { return fcntl(fd, F_SETFL, O_NONBLOCK); }

// Close-on-exec: the child gets its ends by dup2, which clears the flag on 0 to 2.
bool OpenPipe(StreamChannel& channel) { return pipe2(channel.pipeFds, O_CLOEXEC) == 0; }

// Same messages as LogPropertyStatus, fixed to INFO and the opener-list key; -5 prints its own
// line and then the generic one.
void LogOpenerListStatus(int status) {
    switch (status) {
        case 0:
            return;
        case -2:
            CxLog(CXL_INFO, "Error in parsing %s because file does not exist.", kOpenerListKey);
            return;
        case -125:
            CxLog(CXL_INFO,
                  "Error in parsing %s because of security reason.\nPlease make sure config file must "
                  "be:\n1. Owned by root.\n2. Not world writable.\n3. Not a symlink.\n4. Hardlink "
                  "count must be 1.\n",
                  kOpenerListKey);
            return;
        case -1:
            CxLog(CXL_INFO, "Error in parsing %s because of permission denied.", kOpenerListKey);
            return;
        case -5:
            CxLog(CXL_INFO, "Error in parsing %s.", kOpenerListKey);
            break;
        default:
            break;
    }
    CxLog(CXL_INFO, "Error in parsing %s. Parameter value may not be expected. (error=%d)", kOpenerListKey,
          status);
}

void CloseIfOpen(int& fd) {
    // Resetting to -1 makes repeated calls do nothing and lets later checks see the end as closed.
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

void ClassifyStdStreams() {
    StreamChannel* ch = gSession.channels;
    ReadTerminal(0, ch[STDIN_INDEX]);
    // Stdin is the first stream, so it has nothing earlier to share.
    ch[STDIN_INDEX].sameAs = OWN_CHANNEL;

    ReadTerminal(1, ch[STDOUT_INDEX]);
    // Example: stdin and stdout both on "/dev/pts/3" gives SAME_AS_STDIN; stdout redirected to a
    // file keeps OWN_CHANNEL. Stdout never gets any other value.
    ch[STDOUT_INDEX].sameAs = ch[STDOUT_INDEX].type == TTY_TYPE && SameTerminal(ch[STDIN_INDEX], ch[STDOUT_INDEX])
                                  ? SAME_AS_STDIN
                                  : OWN_CHANNEL;

    ReadTerminal(2, ch[STDERR_INDEX]);
    StreamChannel& err = ch[STDERR_INDEX];
    // A terminal stderr prefers stdin's channel over stdout's. With all three streams on one
    // terminal, every record therefore leads back to stdin's channel.
    if (err.type == TTY_TYPE) {
        if (SameTerminal(ch[STDIN_INDEX], err))
            err.sameAs = SAME_AS_STDIN;
        else if (SameTerminal(ch[STDOUT_INDEX], err))
            err.sameAs = SAME_AS_STDOUT;
        else
            err.sameAs = OWN_CHANNEL;
    } else {
        // Only inode numbers are compared: files on different devices may look shared.
        err.sameAs = SameInode(1, 2) ? SAME_AS_STDOUT : OWN_CHANNEL;
    }
}

// Tries "/dev/ptmx", then "/dev/ptc". Both ends are opened close-on-exec and with O_NOCTTY, so
// neither becomes this process's controlling terminal.
int OpenPtyPair(int* master, int* slave, char* name) {
    int fd = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        CxLog(CXL_DEBUG, "Unable to open /dev/ptmx, trying /dev/ptc");
        fd = open("/dev/ptc", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            CxLog(CXL_ERROR,
                  "Corvix was unable to open either pty master /dev/ptmx or /dev/ptc, and is unable to "
                  "continue with creation of subshell pty.");
            return -1;
        }
    }
    // Failures of grantpt and unlockpt are only warnings; the later open of the slave decides
    // whether the pair is usable.
    if (grantpt(fd) != 0)
        CxLog(CXL_WARN, "Grant access to slave pty failed. %s (errno=%d)\n", strerror(errno), errno);
    if (unlockpt(fd) != 0)
        CxLog(CXL_WARN, "Unlock pty pair failed. %s (errno=%d)\n", strerror(errno), errno);
    const char* slaveName = ptsname(fd);
    if (slaveName == nullptr) {
        // Without a name the child could never open its side: the pair counts as failed.
        const int error = errno;
        CxLog(CXL_ERROR,
              "Corvix was unable to open a file handle on %s, system call open() returned error: %s (%d)",
              "<no name>", strerror(error), error);
        // The master is closed and errno is then put back, so the caller still reads the error of
        // the failing call.
        close(fd);
        errno = error;
        return -1;
    }
    // snprintf truncates to kPtyNameSize and always terminates name.
    snprintf(name, kPtyNameSize, "%s", slaveName);
    CxLog(CXL_DEBUG, "Granted and unlocked pty: %s\n", name);
    // master and slave are written only on full success, so after a failure the caller's fields
    // keep their earlier values.
    const int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        const int error = errno;
        CxLog(CXL_ERROR, "Corvix was unable to open a file handle on %s, system call open() returned error: %s (%d)",
              name, strerror(error), error);
        close(fd);
        errno = error;
        return -1;
    }
    *master = fd;
    *slave = s;
    return 0;
}

// The parent-side descriptor is the master for a pty, the write end pipeFds[1] for stdin's pipe
// and the read end pipeFds[0] for output pipes. Shared streams copy the earlier record's
// descriptors, so one number can appear in several parentFds slots. CloseParentSideFds and
// CloseStdioChannels both account for this.
bool CreateChannels() {
    StreamChannel* ch = gSession.channels;
    int* parent = gSession.parentFds;
    char name[kPtyNameSize];
    CxLog(CXL_TRACE, "opening pty");

    StreamChannel& in = ch[STDIN_INDEX];
    if (in.type == TTY_TYPE) {
        CxLog(CXL_TRACE, "opening pty for stdin");
        // Returning early leaves the channels made so far open; CloseStdioChannels can close them,
        // because unset records stay -1.
        if (OpenPtyPair(&in.master, &in.slave, name) != 0) return false;
        in.childTtyName = name;
        CxLog(CXL_TRACE, "The terminal of child stdin is %s(master fd=%d).", name, in.master);
        parent[STDIN_INDEX] = in.master;
    } else {
        CxLog(CXL_TRACE, "opening pipes for stdin");
        if (!OpenPipe(in)) return false;
        CxLog(CXL_TRACE, "The pipes for child stdin(fd[0]=%d, fd[1]=%d)", in.pipeFds[0], in.pipeFds[1]);
        parent[STDIN_INDEX] = in.pipeFds[1];
    }
    // Only the parent's ends become non-blocking; the child's ends keep their blocking mode.
    SetNonBlocking(parent[STDIN_INDEX]);

    StreamChannel& out = ch[STDOUT_INDEX];
    if (out.type == TTY_TYPE && out.sameAs == OWN_CHANNEL) {
        CxLog(CXL_TRACE, "opening pty for stdout");
        if (OpenPtyPair(&out.master, &out.slave, name) != 0) return false;
        out.childTtyName = name;
        CxLog(CXL_TRACE, "The terminal of child stdout is %s(master fd=%d).", name, out.master);
        parent[STDOUT_INDEX] = out.master;
    } else if (out.type == TTY_TYPE) {
        out.master = in.master;
        out.slave = in.slave;
        out.childTtyName = in.childTtyName;
        CxLog(CXL_TRACE,
              "The stdout and stdin are refered to the identical terminal device:parent process tty "
              "name(%s), child process tty name(%s).",
              out.parentTtyName.c_str(), out.childTtyName.c_str());
        parent[STDOUT_INDEX] = out.master;
    } else {
        CxLog(CXL_TRACE, "opening pipes for stdout");
        if (!OpenPipe(out)) return false;
        CxLog(CXL_TRACE, "The pipes for child stdout(fd[0]=%d, fd[1]=%d)", out.pipeFds[0], out.pipeFds[1]);
        parent[STDOUT_INDEX] = out.pipeFds[0];
    }
    SetNonBlocking(parent[STDOUT_INDEX]);

    StreamChannel& err = ch[STDERR_INDEX];
    if (err.type == TTY_TYPE && err.sameAs == OWN_CHANNEL) {
        CxLog(CXL_TRACE, "opening pty for stderr");
        if (OpenPtyPair(&err.master, &err.slave, name) != 0) return false;
        err.childTtyName = name;
        CxLog(CXL_TRACE, "The terminal of child stderr is %s(master fd=%d).", name, err.master);
        parent[STDERR_INDEX] = err.master;
    } else if (err.type == TTY_TYPE) {
        // When stdout itself shares stdin's pty, both choices lead to the same descriptors.
        const bool withStdin = err.sameAs == SAME_AS_STDIN;
        const StreamChannel& shared = withStdin ? in : out;
        err.master = shared.master;
        err.slave = shared.slave;
        err.childTtyName = shared.childTtyName;
        CxLog(CXL_TRACE,
              withStdin ? "The stderr and stdin are refered to the identical terminal device.:parent process "
                          "tty name(%s), child process tty name(%s)."
                        : "The stderr and stdout are refered to the identical terminal device.:parent "
                          "process tty name(%s), child process tty name(%s).",
              err.parentTtyName.c_str(), err.childTtyName.c_str());
        parent[STDERR_INDEX] = err.master;
    } else if (err.sameAs == OWN_CHANNEL) {
        CxLog(CXL_TRACE, "opening pipes for stderr");
        if (!OpenPipe(err)) return false;
        CxLog(CXL_TRACE, "The pipes for stderr(fd[0]=%d, fd[1]=%d)", err.pipeFds[0], err.pipeFds[1]);
        parent[STDERR_INDEX] = err.pipeFds[0];
    } else {
        // Both ends are copies of stdout's, so stderr's record must never be closed on its own;
        // CloseStdioChannels skips shared records for that reason.
        err.pipeFds[0] = out.pipeFds[0];
        err.pipeFds[1] = out.pipeFds[1];
        CxLog(CXL_TRACE, "The stderr and stdout are refered to the identical file.");
        parent[STDERR_INDEX] = err.pipeFds[0];
    }
    SetNonBlocking(parent[STDERR_INDEX]);
    return true;
}

// The function only logs; the caller decides whether to go on unaudited, and error is passed in
// explicitly.
void LogChannelFailure(bool mayContinueUnaudited, int error) {
    if (mayContinueUnaudited)
        CxLog(CXL_WARN,
              "Corvix was unable to open a pty or pipe for communication with subshell process. System call "
              "openpty() or pipe() failed with error: %s (%d) for user %s. The user is allowed to continue "
              "login and is not audited.",
              strerror(error), error, gSession.userName.c_str());
    else
        CxLog(CXL_ERROR,
              "Corvix was unable to open a pty or pipe for communication with a subshell process. System "
              "call openpty() or pipe() failed with error: %s (%d) for user %s.  Exiting with failure.",
              strerror(error), error, gSession.userName.c_str());
}

void SetUpSessionContext() {
    // getsid yields -1 if the call fails, and that value is stored as it is.
    gSession.unixSessionId = getsid(getpid());
    CxLog(CXL_DEBUG, "session id: %d", gSession.unixSessionId);
    const StreamChannel& out = gSession.channels[STDOUT_INDEX];
    struct winsize& ws = gSession.windowSize;
    // Only stdout decides. A terminal stdin with piped stdout still gets the default 24x80 size
    // and no tty names.
    if (out.type != TTY_TYPE) {
        gSession.parentTtyName.clear();
        gSession.loginRecordTtyName.clear();
        ws = {24, 80, 0, 0};
        CxLog(CXL_DEBUG, "StdOut is not a tty, window size was set to default value(80 cols, 24 rows)");
        return;
    }
    gSession.parentTtyName = out.parentTtyName;
    int status = 0;
    // The login-record name is the child's pty name only when "cxsh.loginrecord" is true and was
    // read with status 0; this query leaves gSession.propsStatus unchanged.
    const bool record = getBool(gSession.props, "cxsh.loginrecord", false, &status);
    gSession.loginRecordTtyName = record && status == 0 ? out.childTtyName : "";
    CxLog(CXL_TRACE, "getting current window size");
    // The size is read from descriptor 1, the user's terminal, not from the child's pty.
    if (ioctl(1, TIOCGWINSZ, &ws) != 0) {
        const int error = errno;
        ws = {24, 80, 0, 0};
        CxLog(CXL_DEBUG,
              "Unable to get window size information, continuing anyway. But window size will be set to "
              "default value(80 cols, 24 rows) to avoid undefined value. (%d:%s)",
              error, strerror(error));
    } else {
        CxLog(CXL_DEBUG, "Current window size: %d %d %d %d", ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel);
    }
}

void MakeUserTerminalRaw(const std::string& auditTarget) {
    const StreamChannel* ch = gSession.channels;
    // With all three streams on terminals, descriptor 0 is made raw and no "/dev/tty" is opened.
    // devTtyFd then stays -1, and RestoreUserTerminal falls back to the first terminal stream.
    if (ch[0].type == TTY_TYPE && ch[1].type == TTY_TYPE && ch[2].type == TTY_TYPE) {
        CxLog(CXL_DEBUG, "All STDIN, STDOUT and STDERR are TTY_TYPE. Make tty to rawmode.");
        SetTtyRawMode(0, 0);
        return;
    }
    int status = 0;
    // In every other case raw mode applies only when the audit target is on the opener list; the
    // answer is kept in gSession.devTtyOpener.
    gSession.devTtyOpener =
        isStringInPropertyList(gSession.props, kOpenerListKey, auditTarget.c_str(), kOpenerListDefault, &status);
    LogOpenerListStatus(status);
    if (!gSession.devTtyOpener) {
        CxLog(CXL_DEBUG, "The audit target (%s) is not a /dev/tty opener. Will not make tty to rawmode.",
              auditTarget.c_str());
        return;
    }
    const int fd = open(kDevTty, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        CxLog(CXL_DEBUG, "Open /dev/tty failed: %d - %s", error, strerror(error));
        return;
    }
    // The descriptor stays open until RestoreUserTerminal closes it.
    gSession.devTtyFd = fd;
    std::memset(&gSession.devTtyTermios, 0, sizeof gSession.devTtyTermios);  // padding compared later
    tcgetattr(fd, &gSession.devTtyTermios);
    // With a piped stdout, OPOST is put back after cfmakeraw so output processing stays on for
    // "/dev/tty"; with a terminal stdout the override is 0.
    const tcflag_t override = ch[STDOUT_INDEX].type == PIPE_TYPE ? OPOST : 0;
    CxLog(CXL_DEBUG, "The audit target (%s) is a /dev/tty opener. Make tty to rawmode.  oflag override=0x%x",
          auditTarget.c_str(), static_cast<unsigned>(override));
    SetTtyRawMode(fd, override);
}

// cfmakeraw clears OPOST among other flags, and the override is ORed back in afterwards. TCSAFLUSH
// discards unread input before applying the change.
void SetTtyRawMode(int fd, tcflag_t oflagOverride) {
    CxLog(CXL_TRACE, "setting tty to raw mode");
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_oflag |= oflagOverride;
    tcsetattr(fd, TCSAFLUSH, &t);
}

// Failures of both calls are only logged, so the result is 0 whenever both pointers are given.
int CopyTerminalAttributes(int fd, const struct termios* attributes, const struct winsize* size) {
    if (attributes == nullptr || size == nullptr) return 1;
    CxLog(CXL_TRACE, "setting parents terminal attributes");
    if (tcsetattr(fd, TCSAFLUSH, attributes) != 0) {
        const int error = errno;
        CxLog(CXL_DEBUG, "Unable to set terminal attributes, continuing anyway. (%d:%s)", error, strerror(error));
    }
    if (ioctl(fd, TIOCSWINSZ, size) != 0) {
        const int error = errno;
        CxLog(CXL_DEBUG, "Unable to set window size information, continuing anyway. (%d:%s)", error,
              strerror(error));
    }
    return 0;
}

bool RestoreUserTerminal() {
    int fd = -1;
    const struct termios* saved = nullptr;
    // "/dev/tty" takes precedence. Otherwise the first terminal among descriptors 0 to 2 is used,
    // with its index as the descriptor; e.g. piped stdin and a terminal stdout restores descriptor
    // 1.
    if (gSession.devTtyFd >= 0) {
        fd = gSession.devTtyFd;
        saved = &gSession.devTtyTermios;
    } else {
        for (int i = 0; i < 3 && fd < 0; ++i) {
            if (gSession.channels[i].type != TTY_TYPE) continue;
            fd = i;
            saved = &gSession.channels[i].savedTermios;
        }
    }
    // No terminal at all means nothing to restore, and that counts as success.
    if (fd < 0) return true;
    bool matched = false;
    CxLog(CXL_TRACE, "resetting tty attributes");
    if (tcsetattr(fd, TCSAFLUSH, saved) == 0) {
        struct termios now;
        std::memset(&now, 0, sizeof now);
        // The check is a byte comparison with the saved record, so any field the driver adjusts
        // while setting makes the result false.
        matched = tcgetattr(fd, &now) == 0 && std::memcmp(&now, saved, sizeof now) == 0;
        if (!matched)
            CxLog(CXL_DEBUG, "reset tty attributes failed - some of the attributes are not set properly.");
    } else {
        const int error = errno;
        CxLog(CXL_DEBUG, "reset tty attributes failed: %d - %s", error, strerror(error));
    }
    // "/dev/tty" is closed whether or not the restore matched; a later call then takes the stream
    // path.
    CloseIfOpen(gSession.devTtyFd);
    return matched;
}

// Each descriptor is closed once: after a close, every later slot holding the same number is
// cleared. Example: parentFds {5, 5, 7} closes 5, then 7, and ends as {-1, -1, -1}.
void CloseParentSideFds() {
    int* fds = gSession.parentFds;
    for (int i = 0; i < 3; ++i) {
        const int fd = fds[i];
        if (fd < 0) continue;
        close(fd);
        for (int j = i; j < 3; ++j)
            if (fds[j] == fd) fds[j] = -1;
    }
}

void CloseStdioChannels() {
    static const char* const kCloseTexts[3] = {"Close stdin.", "Close stdout.", "Close stderr."};
    CxLog(CXL_TRACE, "Close opened pipe or pty by zcxsh.");
    for (int i = 0; i < 3; ++i) {
        CxLog(CXL_TRACE, "%s", kCloseTexts[i]);
        StreamChannel& ch = gSession.channels[i];
        // Only records that own their channel close anything; shared records hold copies of an
        // earlier record's descriptors.
        if (ch.sameAs != OWN_CHANNEL) continue;
        // Closing our end must not kill us: the peer's signal is held off meanwhile. A drop-out
        // before the channels were made has nothing to close and nothing to guard.
        const int guarded = ch.type == PIPE_TYPE ? SIGPIPE : SIGHUP;
        const bool opened = ch.type == PIPE_TYPE ? (ch.pipeFds[0] >= 0 || ch.pipeFds[1] >= 0)
                                                 : (ch.master >= 0 || ch.slave >= 0);
        struct sigaction ignore, previous;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        // The previous action is saved and put back after the close, so a handler installed
        // elsewhere is kept.
        if (opened) sigaction(guarded, &ignore, &previous);
        if (ch.type == PIPE_TYPE) {
            CxLog(CXL_DEBUG, "IO type PIPE. pipe[0]:%d pipe[1]:%d", ch.pipeFds[0], ch.pipeFds[1]);
            CloseIfOpen(ch.pipeFds[0]);
            CloseIfOpen(ch.pipeFds[1]);
        } else {
            CxLog(CXL_DEBUG, "IO type TTY. master:%d slave:%d", ch.master, ch.slave);
            CloseIfOpen(ch.master);
            CloseIfOpen(ch.slave);
        }
        if (opened) sigaction(guarded, &previous, nullptr);
    }
    // Shared records point at the descriptors just closed.
    for (int i = 0; i < 3; ++i) {
        StreamChannel& ch = gSession.channels[i];
        if (ch.sameAs == OWN_CHANNEL) continue;
        ch.master = ch.slave = ch.pipeFds[0] = ch.pipeFds[1] = -1;
    }
    // parentFds held only copies of descriptors closed above, so the slots are reset without
    // another close.
    for (int& fd : gSession.parentFds) fd = -1;
}
