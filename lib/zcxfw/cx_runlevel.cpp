/*
 * Finds the current runlevel by trying, in table order, the utmp run-level record, a helper
 * program's exit status and the audit daemon, stopping at the first non-negative answer.
 * GetCurrentRunlevel walks kMethods through GetCurrentRunlevelFrom, and IsMultiUserRunlevel turns
 * an answer into a runlevel 2 to 5 test. The daemon link is shared state: SetCxdRunlevelLink
 * stores it under gLinkMutex, and GetCurrentRunlevelFromCxd copies it under the same mutex before
 * each query. IsRcScript stands apart and checks a resolved path's location and its first two
 * bytes.
 */
#include "zcxfw/cx_runlevel.h"

#include <fcntl.h>
#include <paths.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lrpc2/client_context.h"
#include "props/properties2.h"
#include "props/props_load_or_null.h"
#include "zfw/exception.h"
#include "zfw/log.h"

extern char** environ;

namespace {

zfw::Logger& RunlevelLog() {
    return zfw::Logger::get("cx_runlevel");
}

// Order is the order of trial. Only the entry with asksDaemon set is skipped when the caller does
// not allow the daemon.
const RunlevelMethod kMethods[] = {
    {"UTMP", GetCurrentRunlevelFromUtmp, false},
    {"Systemd", GetCurrentRunlevelFromSystemd, false},
    {"Daemon", GetCurrentRunlevelFromCxd, true},
};

// Guards gLink only. Readers copy the link out under the lock, so a daemon query never runs while
// the mutex is held.
std::mutex gLinkMutex;
CxdRunlevelLink gLink;

const char* const kRcLocations[] = {"/etc/rc", "/sbin/rc", "/etc/init.d/rc"};

// 'S' or 's' (single user) maps to 1 and '7' maps to 7. Any other character gives
// kRunlevelNotADigit, which is negative, so the method loop treats it as unknown and moves on.
int RunlevelOfCharacter(int c) {
    if (c == 'S' || c == 's') return 1;
    if (c >= '0' && c <= '9') return c - '0';
    return kRunlevelNotADigit;
}

// Runs the program with no arguments and the standard streams on /dev/null. Returns the wait
// status, or -1 with errno set when it could not be run.
int RunQuietly(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    // The posix_spawn family returns its error code instead of setting errno, so each failure
    // copies the code into errno for the caller's log.
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    // Stdin opens read-only and stdout and stderr write-only. The loop stops at the first failed
    // addopen, and that error skips the spawn below.
    for (int fd = 0; fd <= 2 && error == 0; ++fd)
        error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                 fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    if (error == 0) {
        char* const argv[] = {const_cast<char*>(path), nullptr};
        // The program is run by the exact path given, with no PATH search, and inherits this
        // process's environment.
        error = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    }
    // The actions object is destroyed on success and on failure alike, because it was initialised
    // in both cases.
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    int status = 0;
    // Retries only when a signal interrupts the wait. Any other waitpid error returns -1 with
    // waitpid's errno.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

int GetCurrentRunlevelFrom(const RunlevelMethod* methods, size_t count, bool allowDaemon) {
    // With count 0, or with every entry skipped, the result stays -1. Otherwise it is the last
    // tried method's value, such as a negative errno from utmp.
    int runlevel = -1;
    for (size_t i = 0; i < count; ++i) {
        if (methods[i].asksDaemon && !allowDaemon) continue;
        // Cleared before each method so that the debug line shows only the errno that method left.
        errno = 0;
        runlevel = methods[i].detect();
        ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "%s returns runlevel %d (errno=%d)", methods[i].name,
                runlevel, errno);
        // 0 is a valid runlevel, so only a negative value sends the loop to the next method.
        if (runlevel >= 0) break;
    }
    return runlevel;
}

int GetCurrentRunlevel(bool allowDaemon) {
    return GetCurrentRunlevelFrom(kMethods, sizeof kMethods / sizeof kMethods[0], allowDaemon);
}

bool IsMultiUserRunlevel(int runlevel, int (*detectAgain)(bool allowDaemon)) {
    // The second detection allows the daemon even when the first did not.
    if (runlevel < 0) runlevel = detectAgain(true);
    // Guards the shift below: shifting by 32 or more would be undefined, and no such runlevel
    // counts as multi-user.
    if (runlevel < 0 || runlevel >= static_cast<int>(sizeof(int) * CHAR_BIT)) return false;
    // 0x3C has bits 2 to 5 set. Runlevel 3 gives 1<<3 = 8, and 8 & 0x3C is nonzero, so true.
    // Runlevel 1 gives 2 & 0x3C = 0, so false.
    return ((1u << runlevel) & 0x3Cu) != 0;
}

bool IsMultiUserRunlevel(int runlevel) {
    return IsMultiUserRunlevel(runlevel, GetCurrentRunlevel);
}

int GetCurrentRunlevelFromUtmpFile(const char* utmpPath) {
    if (utmpPath == nullptr) return -EINVAL;
    // Failures come back as negated errno values, so every error stays negative. ENOMEM is used
    // when utmpname failed without setting errno.
    if (utmpname(utmpPath) != 0) return errno != 0 ? -errno : -ENOMEM;
    setutent();
    bool found = false;
    int character = 0;
    errno = 0;
    // The loop reads to the end, so the last RUN_LVL record wins. The low byte of ut_pid holds
    // that record's runlevel character.
    while (struct utmp* record = getutent()) {
        if (record->ut_type == RUN_LVL) {
            found = true;
            character = record->ut_pid & 0xFF;
        }
    }
    // An empty database leaves errno at 0; "no record" must never read as runlevel 0.
    const int lookupError = errno != 0 ? errno : ESRCH;
    endutent();
    // Later utmp users of the process read the system's database again.
    if (strcmp(utmpPath, _PATH_UTMP) != 0) utmpname(_PATH_UTMP);
    // With no record the result is -ESRCH, or the negated errno that ended the scan.
    if (!found) return -lookupError;
    return RunlevelOfCharacter(character);
}

int GetCurrentRunlevelFromUtmp() {
    return GetCurrentRunlevelFromUtmpFile(_PATH_UTMP);
}

int GetCurrentRunlevelFromProgram(const char* programPath) {
    const int status = RunQuietly(programPath);
    if (status < 0) {
        // Saved because logging may change errno, and the caller reads errno after the -1.
        const int error = errno;
        ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "ERROR: execution of script %s failed: %d: %s",
                programPath ? programPath : "(null)", error, strerror(error));
        errno = error;
        return -1;
    }
    ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "execution of script %s returns %d(%d)", programPath,
            WIFEXITED(status) ? 1 : 0, status);
    // Only a normal exit below 10 is a runlevel: exit 3 gives 3. Exit 10 or higher, or death by a
    // signal, gives -1.
    if (WIFEXITED(status) && WEXITSTATUS(status) < 10) return WEXITSTATUS(status);
    return -1;
}

int GetCurrentRunlevelFromSystemd() {
    return GetCurrentRunlevelFromProgram(kRunlevelProgramPath);
}

void SetCxdRunlevelLink(const CxdRunlevelLink& link) {
    std::lock_guard<std::mutex> lock(gLinkMutex);
    gLink = link;
}

int GetCurrentRunlevelFromCxdWith(const CxdRunlevelLink& link, int tries) {
    try {
        // A link with no availability check counts as 2, unreachable. A reachable daemon whose
        // link has no query function also falls through to the "Dropping out" line and returns -1.
        const int available = link.checkAvailable ? link.checkAvailable(tries) : 2;
        if (available == 0 && link.queryRunlevel) {
            // The daemon's value is returned as it comes, without any range check.
            const int runlevel = link.queryRunlevel();
            ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "Cxd returns runlevel %d", runlevel);
            return runlevel;
        }
        if (available == 1)
            ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG,
                    "Couldn't get runlevel from cxd, as cxd has been stopped by administrator. "
                    "Dropping out.");
        else
            ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "Couldn't get runlevel from cxd. Dropping out.");
    } catch (const zfw::SystemException& e) {
        ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "%s", e.what());
    } catch (const zfw::NotFoundException& e) {
        ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "Runlevel: %s", e.what());
    } catch (...) {
        ZFW_LOG(RunlevelLog(), zfw::LVL_DEBUG, "Unknown exception");
    }
    return -1;
}

int GetCurrentRunlevelFromCxd() {
    CxdRunlevelLink link;
    {
        std::lock_guard<std::mutex> lock(gLinkMutex);
        // Copied so that the daemon query below runs without holding gLinkMutex.
        link = gLink;
    }
    Properties2Handle* props = loadConfigOrNull(CX_CONFIG_FILE, PROPS_MODE_KEEP_REFS);
    // 20 is the default handed to getInt for the number of availability tries.
    const int tries = getInt(props, "cxd.watch.check.frequency", 20, nullptr);
    // The properties are freed before the daemon is asked, so they are not held during a possibly
    // slow query.
    deleteProps(props);
    return GetCurrentRunlevelFromCxdWith(link, tries);
}

bool IsRcScript(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    char resolved[PATH_MAX];
    // Symbolic links and ".." are resolved first, so a link placed elsewhere is judged by its
    // target.
    if (realpath(path, resolved) == nullptr) return false;
    bool underRcLocation = false;
    for (const char* location : kRcLocations)
        underRcLocation = underRcLocation || strncmp(resolved, location, strlen(location)) == 0;
    if (!underRcLocation) return false;
    const int fd = open(resolved, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[2] = {0, 0};
    ssize_t got = 0;
    // Short reads are continued and EINTR is retried. End of file or an error stops the loop, so a
    // file shorter than two bytes is never a script.
    while (got < 2) {
        const ssize_t n = read(fd, head + got, 2 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    return got == 2 && head[0] == '#' && head[1] == '!';
}
