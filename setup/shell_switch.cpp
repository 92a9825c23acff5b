/*
 * Helpers used when changing which program a shell path leads to. They check a shell argument,
 * replace symbolic or hard links through a temporary name beside them, remove link-directory
 * entries that point at a shell's real program, and pause so starts already under way can finish.
 * Links are replaced by a rename, so the destination name is never missing in between. Failures
 * raise SetupError with the system's error text.
 */
#include "shell_switch.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audited_shell.h"
#include "host_paths.h"
#include "setup_error.h"
#include "zfw/file_util.h"
#include "zfw/path.h"

namespace {

// A start of zcxsh decides on its real program within milliseconds; a second is ample.
constexpr long kInFlightMilliseconds = 1000;

[[noreturn]] void Failed(const std::string& what, int error) {
    throw SetupError(what + ": " + strerror(error) + ".");
}

}  // namespace

// Only the text is checked, not the file system. Example: /bin/./bash and /bin/ are refused, while
// /bin/bash passes.
void CheckShellArgument(const std::string& shell) {
    if (shell.empty() || shell[0] != '/')
        throw UsageError("SHELL must be an absolute path, such as /bin/bash.");
    for (char c : shell) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw UsageError("SHELL must not hold control characters such as a line break.");
    }
    if (shell.find("/./") != std::string::npos || shell.find("/../") != std::string::npos ||
        shell.back() == '/')
        throw UsageError(
            "SHELL must be a plain absolute path without \".\", \"..\" or a trailing '/'.");
}

void PlaceSymbolicLink(const std::string& target, const std::string& link) {
    // A leftover entry with the same name from an earlier run is removed first, because symlink
    // fails on an existing name.
    const std::string beside = link + ".zcxsh-setup-new." + std::to_string(getpid());
    unlink(beside.c_str());
    if (symlink(target.c_str(), beside.c_str()) != 0)
        Failed("Could not create a link beside " + link, errno);
    // The rename replaces the link in one step. On failure the side link is removed, and the
    // rename's errno, saved before unlink, is reported.
    if (zfw::renameFile(beside, link) != 0) {
        const int error = errno;
        unlink(beside.c_str());
        Failed("Could not put the link to " + target + " in place of " + link, error);
    }
}

void PlaceHardLink(const std::string& from, const std::string& to) {
    // The same steps with a hard link, so that in the end from and to name the same file.
    const std::string beside = to + ".zcxsh-setup-new." + std::to_string(getpid());
    unlink(beside.c_str());
    if (link(from.c_str(), beside.c_str()) != 0)
        Failed("Could not link " + from + " beside " + to, errno);
    if (zfw::renameFile(beside, to) != 0) {
        const int error = errno;
        unlink(beside.c_str());
        Failed("Could not put " + from + " in place of " + to, error);
    }
}

void RemoveLinkDirectoryEntries(const std::string& shell) {
    const std::string real = RealProgramOf(shell);
    for (const std::string& entry : LinkDirectoryEntries(shell)) {
        char target[4096];
        // Entries that are not symbolic links, or cannot be read, are skipped. One byte of the
        // buffer is kept free for the terminator.
        const ssize_t n = readlink(entry.c_str(), target, sizeof target - 1);
        if (n < 0) continue;
        target[n] = '\0';
        if (!SamePlace(real, target)) continue;  // an administrator's own entry stays
        unlink(entry.c_str());
        // Only an empty directory goes: rmdir refuses any other.
        rmdir(zfw::Path(entry).Parent().Text().c_str());
    }
}

void LetStartsInFlightFinish() {
    // 1000 ms splits into 1 second and 0 nanoseconds.
    struct timespec pause = {kInFlightMilliseconds / 1000,
                             (kInFlightMilliseconds % 1000) * 1000000};
    // nanosleep writes the time still left back into pause, so after an interruption the sleep
    // resumes only for the remainder.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
