/*
 * Inspects the on-disk state of a shell put under audit by the link method and computes the paths
 * that method involves: the real program (the shell's path plus the configured extension), the
 * "zcxx" link directory entries, and the listed shells that alias it. Inspect classifies a path as
 * Audited, NotAudited or Broken by checking, in order, the reference copy, whether the shell and
 * its real program exist, a zcxsh link or copy whose link entries reach the real program, a
 * half-done enable, and stale leftovers. InspectShell then decides whether disable has something
 * to take back. Directory comparisons go through realpath, so /bin and /usr/bin on a merged /usr
 * count as one.
 */
#include "audited_shell.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "etc_shells.h"
#include "host_paths.h"
#include "path_util.h"
#include "real_shell.h"
#include "shell_config.h"
#include "zfw/path.h"

namespace {

// The directories a login finds programs in (sshd's and login's default PATH, and root's).
const char* const kLoginPathDirectories[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                             "/usr/bin",        "/sbin",          "/bin"};

std::string RealDirectory(const std::string& directory) {
    char resolved[PATH_MAX];
    // When realpath fails, for example for a missing directory, the name is returned as spelled,
    // so comparisons fall back to plain text.
    return realpath(directory.c_str(), resolved) != nullptr ? resolved : directory;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to an executable regular file also passes.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The link entry names the real program (a link to it, or the very file).
bool EntryReaches(const std::string& entry, const std::string& realProgram) {
    struct stat a, b;
    // Device and inode are compared, so the file itself, a hard link to it, or a symbolic link
    // resolving to it all match.
    return stat(entry.c_str(), &a) == 0 && stat(realProgram.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string RealExtension() {
    return CfgText("shell.real.extension", ".cxaudit");
}

std::string RealProgramOf(const std::string& shell) {
    return shell + RealExtension();
}

std::vector<std::string> LinkDirectoryEntries(const std::string& shell) {
    const zfw::Path shellPath(shell);
    const std::string directory = shellPath.Parent().Text();
    const std::string entryName = zfw::Path(RealProgramOf(shell)).LastComponent();
    const std::string physical = RealDirectory(directory);
    std::vector<std::string> directories = {directory};
    for (const char* other : kLoginPathDirectories)
        if (other != directory && RealDirectory(other) == physical) directories.push_back(other);
    std::vector<std::string> entries;
    std::vector<std::string> seen;
    for (const std::string& dir : directories) {
        // One entry per physical directory: /bin/zcxx and /usr/bin/zcxx are one directory when
        // /bin is a link to /usr/bin.
        const std::string linkDirectory = (zfw::Path(dir) / kLinkDirectoryName).Text();
        const std::string key = RealDirectory(dir);
        // Entries are keyed by resolved directory, so names that resolve to one directory give a
        // single entry, placed under the first of them, the shell's own directory.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        entries.push_back((zfw::Path(linkDirectory) / entryName).Text());
    }
    return entries;
}

std::vector<std::string> AliasesOf(const std::string& shell) {
    std::vector<std::string> aliases;
    char resolved[PATH_MAX];
    // A shell path that cannot be resolved has no aliases.
    if (realpath(shell.c_str(), resolved) == nullptr) return aliases;
    const std::string target = resolved;
    for (const std::string& listed : ListedShells()) {
        struct stat st;
        // Only symbolic links among the listed shells count, and the shell itself is skipped;
        // /bin/rbash linking to /bin/bash matches because both resolve to one target.
        if (listed == shell || lstat(listed.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (realpath(listed.c_str(), resolved) != nullptr && target == resolved)
            aliases.push_back(listed);
    }
    return aliases;
}

bool SamePlace(const std::string& a, const std::string& b) {
    const zfw::Path first(a), second(b);
    // Base names must match exactly, and only the parent directories are resolved.
    return first.LastComponent() == second.LastComponent() &&
           RealDirectory(first.Parent().Text()) == RealDirectory(second.Parent().Text());
}

std::vector<std::string> AuditedAliasesOf(const std::string& shell) {
    std::vector<std::string> aliases;
    const std::string real = RealProgramOf(shell);
    for (const std::string& listed : ListedShells()) {
        char target[PATH_MAX];
        // The buffer keeps one byte free because readlink adds no terminator; n <= 0 means the
        // real program is missing, is not a link, or is empty.
        const ssize_t n = readlink(RealProgramOf(listed).c_str(), target, sizeof target - 1);
        if (listed == shell || n <= 0) continue;
        target[n] = '\0';
        if (SamePlace(real, target)) aliases.push_back(listed);
    }
    return aliases;
}

bool IsLinkToReferenceCopy(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    // The link text is compared as written, not resolved, so a link that spells the reference copy
    // another way does not match.
    return std::string(target) == kReferenceCopy;
}

bool IsHalfEnabled(const std::string& path) {
    struct stat shell, real;
    // lstat does not follow links: path must itself be a regular file sharing an inode with its
    // real program, which is a hard link left by an interrupted enable.
    return lstat(path.c_str(), &shell) == 0 && S_ISREG(shell.st_mode) &&
           lstat(RealProgramOf(path).c_str(), &real) == 0 && shell.st_dev == real.st_dev &&
           shell.st_ino == real.st_ino;
}

bool IsInsideLinkDirectory(const std::string& path) {
    const zfw::Path parsed(path);
    const std::vector<std::string>& components = parsed.Components();
    return std::find(components.begin(), components.end(), kLinkDirectoryName) != components.end();
}

namespace {

ShellState Inspect(const std::string& path);

}  // namespace

ShellState InspectShell(const std::string& path) {
    ShellState state = Inspect(path);
    // A Broken shell also counts as enabled, so disable can take back a half-done or damaged
    // enable; a NotAudited shell counts only when it is listed.
    state.enabled = path != kReferenceCopy &&
                    (state.listedAsAudited || state.kind != ShellStateKind::NotAudited);
    return state;
}

namespace {

ShellState Inspect(const std::string& path) {
    ShellState state;
    state.path = path;
    state.realProgram = RealProgramOf(path);
    const std::vector<std::string> audited = AuditedShells();
    state.listedAsAudited = std::find(audited.begin(), audited.end(), path) != audited.end();
    const auto broken = [&](const std::string& problem) {
        state.kind = ShellStateKind::Broken;
        state.problem = problem;
        return state;
    };
    const bool shellThere = PathLExists(path);
    const bool realThere = PathLExists(state.realProgram);
    // The reference copy is checked only for being an executable file; it is never counted as
    // enabled.
    if (path == kReferenceCopy) {
        if (!IsExecutableFile(path))
            return broken("The reference copy " + path + " is missing or not executable.");
        state.kind = ShellStateKind::Audited;
        return state;
    }
    if (!shellThere) {
        if (realThere)
            return broken("The real program " + state.realProgram + " is there but " + path +
                          " is missing: there is no link to zcxsh in its place.");
        if (state.listedAsAudited)
            return broken(path + " was put under audit but no longer exists.");
        // A missing shell with no real program that is not listed keeps kind NotAudited; it gets a
        // problem sentence but is not Broken.
        state.problem = path + " does not exist.";
        return state;
    }
    // This comes before the zcxsh test, so a link to a missing reference copy is reported as such.
    if (IsLinkToReferenceCopy(path) && !IsExecutableFile(kReferenceCopy))
        return broken(path + " is a link to the reference copy " + std::string(kReferenceCopy) +
                      ", which is missing.");
    if (IsCxshLinkOrCopy(path)) {
        if (!IsExecutableFile(state.realProgram))
            return broken(path + " is a link to zcxsh but its real program " + state.realProgram +
                          " is missing or not executable.");
        // Every link directory entry has to reach the real program; the first one missing makes
        // the shell Broken.
        for (const std::string& entry : LinkDirectoryEntries(path)) {
            if (!EntryReaches(entry, state.realProgram))
                return broken("The link directory entry " + entry + " for the real program " +
                              state.realProgram + " is missing.");
        }
        state.kind = ShellStateKind::Audited;
        return state;
    }
    if (IsHalfEnabled(path))
        return broken(
            path + " and " + state.realProgram +
            " are one file: an enable stopped before it was done; run zcxsh-setup disable " + path +
            ".");
    // Reached only when the shell is neither a zcxsh link nor a hard link to its real program.
    if (realThere)
        return broken(path +
                      " is no longer a link to zcxsh (an upgrade may have replaced it), and " +
                      state.realProgram + " is a stale real program left beside it.");
    if (state.listedAsAudited)
        return broken(path + " is listed as audited in " + std::string(kAuditedList) +
                      " but is not a link to zcxsh.");
    state.kind = ShellStateKind::NotAudited;
    return state;
}

}  // namespace

const char* ShellStateName(ShellStateKind kind) {
    switch (kind) {
        case ShellStateKind::Audited:
            return "audited";
        case ShellStateKind::NotAudited:
            return "not-audited";
        case ShellStateKind::Broken:
            return "broken";
    }
    // Reached only for a value outside the enumeration, which is reported as broken.
    return "broken";
}
