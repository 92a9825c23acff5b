/*
 * Works out which program the auditing shell hands the session to, then checks it and executes it.
 * Derive recurses on the invoked name: '-su', a SHELL setting, a PATH hit or a candidate-shell
 * entry each produce a new name that is derived again. A path leading back to this program is
 * replaced by the real copy stored beside it under the real extension. FinalCheck turns every end
 * of the search into a path, the fallback shell, or "" for a refused login. ValidateRealExecutable
 * vets the result before RunUserExecutable closes the relay and ExecUserShell replaces the
 * process.
 */
#include "real_shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "candidate_shells.h"
#include "cxsh_backend.h"
#include "cxsh_log.h"
#include "fatal_notice.h"
#include "process_guard.h"
#include "outage_prompts.h"
#include "path_util.h"
#include "session_state.h"
#include "shell_config.h"
#include "tty_channels.h"
#include "zcxfw/cx_common.h"
#include "zfw/log.h"

namespace {

const char kInstalledProgram[] = "/usr/share/zandrelpq/bin/zcxsh";
const char kDefaultSelfName[] = "zcxsh";
const char kDefaultFallback[] = "/bin/cx.emergency.shell";
// Bounds on indirection, so a cycle of links or of shell settings cannot loop for ever.
const int kMaxDerivationDepth = 16;
const int kMaxLinkHops = 40;

// The configured name of this program; base names are compared against it to spot references back
// to itself.
std::string SelfName() { return CfgText("cxsh.shell.name", kDefaultSelfName); }

// The files count as equal only when each pair of reads returns the same count and bytes and both
// reach end of file together; an open or read failure counts as different. Both 64 KiB blocks are
// static and shared by every call.
bool SameContent(const std::string& a, const std::string& b) {
    int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (fa < 0) return false;
    int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    if (fb < 0) {
        close(fa);
        return false;
    }
    static char blockA[65536];
    static char blockB[65536];
    bool same = false;
    for (;;) {
        ssize_t na = read(fa, blockA, sizeof blockA);
        ssize_t nb = read(fb, blockB, sizeof blockB);
        if (na < 0 || nb < 0 || na != nb || memcmp(blockA, blockB, static_cast<size_t>(na)) != 0) break;
        if (na == 0) {
            same = true;
            break;
        }
    }
    close(fa);
    close(fb);
    return same;
}

// A reference that cannot be lstat'ed never holds. The same device and inode means the same file;
// otherwise a copy is recognised by equal size first, so the byte comparison runs only on a size
// match.
bool ReferenceHolds(const std::string& reference, const std::string& target, const struct stat& targetStat) {
    struct stat refStat;
    if (lstat(reference.c_str(), &refStat) != 0) return false;
    if (refStat.st_dev == targetStat.st_dev && refStat.st_ino == targetStat.st_ino) return true;
    return refStat.st_size == targetStat.st_size && SameContent(reference, target);
}

// Looks for the real program stored beside a link as its path plus the extension, following
// symbolic links one hop at a time (at most kMaxLinkHops) until such a file exists. Example:
// "/usr/bin/sh" linking to "bash" tests "/usr/bin/sh.cxaudit", then "/usr/bin/bash.cxaudit".
// Returns "" when no tested name exists.
std::string FollowLinkToReal(const std::string& workName, const std::string& extension) {
    std::string link = workName;
    std::string target = link + extension;
    CxLog(CXL_DEBUG, "Deriving from link: %s", link.c_str());
    if (!PathExists(target)) {
        CxLog(CXL_DEBUG, "Following link %s testing for %s", link.c_str(), target.c_str());
        for (int hop = 0; hop < kMaxLinkHops && IsSymbolicLink(link) && !PathExists(target); ++hop) {
            char content[4096];
            ssize_t n = readlink(link.c_str(), content, sizeof content - 1);
            if (n < 0) break;
            content[n] = '\0';
            // Absolute link text replaces the path; relative text is taken from the link's own
            // directory, as the kernel resolves it.
            std::string next = (n == 0 || content[0] == '/') ? std::string(content)
                                                               : DirName(link) + "/" + content;
            link = next;
            target = next + extension;
            CxLog(CXL_DEBUG, "Next is %s testing for %s", link.c_str(), target.c_str());
        }
        CxLog(CXL_DEBUG, "Followed to %s testing for %s", link.c_str(), target.c_str());
    }
    std::string derived = PathExists(target) ? target : "";
    CxLog(CXL_DEBUG, "Derived link to: %s", link.c_str());
    CxLog(CXL_DEBUG, "Derived from link: %s", derived.empty() ? "None" : derived.c_str());
    return derived;
}

// Strips only space characters; tabs stay.
std::string TrimSpaces(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

// Returns the first element plus "/" plus workName that exists, prefixed with '-' for a login so
// the next Derive round keeps the login mark. Example: PATH "/usr/bin: /bin" with "bash" tests
// "/usr/bin/bash", then "/bin/bash", because the space is trimmed.
std::string SearchPath(const std::string& workName, bool login) {
    const char* path = getenv("PATH");
    if (path == nullptr || *path == '\0') {
        CxLog(CXL_DEBUG, "Deriving link from environment variable failed, PATH is null.");
        return "";
    }
    CxLog(CXL_TRACE, "Current PATH environment variable(%s)", path);
    std::string all(path);
    size_t start = 0;
    while (start <= all.size()) {
        size_t colon = all.find(':', start);
        if (colon == std::string::npos) colon = all.size();
        std::string element = TrimSpaces(all.substr(start, colon - start));
        start = colon + 1;
        // An empty element is skipped rather than read as the current directory.
        if (element.empty()) continue;
        std::string candidate = element + "/" + workName;
        if (PathExists(candidate)) {
            std::string found = (login ? "-" : "") + candidate;
            CxLog(CXL_DEBUG, "Derived link from PATH environment variable successfully. full path:%s",
                  found.c_str());
            return found;
        }
        CxLog(CXL_TRACE, "Cannot find %s. Continue to next path.", candidate.c_str());
    }
    CxLog(CXL_DEBUG, "Unable to derive link %s using PATH environment variable", workName.c_str());
    return "";
}

// A listed shell with the wanted base name is accepted only when it is a symbolic link or leads
// back to this program, so the following Derive round can resolve it.
std::string SearchCandidateShells(const std::string& workName, bool login) {
    for (const std::string& entry : CandidateShellList()) {
        if (BaseName(entry) == workName && (IsCxshLinkOrCopy(entry) || IsSymbolicLink(entry))) {
            return (login ? "-" : "") + entry;
        }
    }
    return "";
}

// Every derivation ends here. A found path that still leads to this program is swapped for the
// fallback. When nothing was found, a non-login session or an always-allowed user gets the
// fallback with a notice on standard error. Any other login gets a notice, waits for Enter and
// receives "", which ValidateRealExecutable rejects.
std::string FinalCheck(const std::string& result, const std::string& name, bool login,
                       const std::string& fallback) {
    if (!result.empty()) {
        if (IsCxshLinkOrCopy(result)) {
            CxLog(CXL_ERROR, "Derived real executable %s for %s is a recursive reference, using fallback %s",
                  result.c_str(), name.c_str(), fallback.c_str());
            return fallback;
        }
        return result;
    }
    if (!login || IsAlwaysAllowedUser(gSession.userName.c_str())) {
        CxLog(CXL_ERROR,
              "Unable to derive an executable from %s for user %s;and this is not a login session, or "
              "you are always allowed to continue. Allowing access with default shell %s",
              name.c_str(), gSession.userName.c_str(), fallback.c_str());
        fprintf(stderr,
                "Corvix was unable to determine an appropriate executable based on the name %s. Corvix "
                "allows you to use fallback shell: %s.\n",
                name.c_str(), fallback.c_str());
        return fallback;
    }
    CxLog(CXL_ERROR, "Unable to derive an executable from %s and this is a login session of user %s",
          name.c_str(), gSession.userName.c_str());
    fprintf(stderr,
            "Corvix was unable to determine an appropriate executable based on the name %s. You cannot "
            "get a shell for login.\n",
            name.c_str());
    PressEnterToContinue();
    return "";
}

// depth counts recursive rounds; beyond kMaxDerivationDepth the fallback is used for any name.
std::string Derive(const std::string& name, int depth) {
    CxLog(CXL_DEBUG, "Deriving executable for %s", name.c_str());
    const std::string self = SelfName();
    const std::string fallback = CfgText("fallback.shell.name", kDefaultFallback);
    if (depth > kMaxDerivationDepth) {
        CxLog(CXL_WARN, "Recursive reference while deriving real executable for %s. Using fallback %s",
              name.c_str(), fallback.c_str());
        return FinalCheck(fallback, name, name[0] == '-', fallback);
    }
    // The shell in the password entry of the effective user is derived in place of "-su"; without
    // one, "-su" goes on as an ordinary login name.
    if (name == "-su") {
        struct passwd* pw = getpwuid(geteuid());
        if (pw != nullptr && pw->pw_shell != nullptr && pw->pw_shell[0] != '\0') {
            CxLog(CXL_DEBUG, "su incorrectly set shell name to '-su'.  Using shell %s instead.", pw->pw_shell);
            return Derive(pw->pw_shell, depth + 1);
        }
    }
    // Started under this program's own name, the SHELL setting names the wanted shell unless it
    // too is this program. Otherwise, further down, a name with '/' whose base is this program's
    // name goes to the fallback.
    const bool startedAsSelf = BaseName(name) == self || name == self;
    const char* shellVar = getenv("SHELL");
    if (startedAsSelf && shellVar != nullptr && self != shellVar && BaseName(shellVar) != self) {
        return Derive(shellVar, depth + 1);
    }
    const bool login = !name.empty() && name[0] == '-';
    std::string result;
    if (BaseName(name) == self) {
        CxLog(CXL_WARN, "Recursive reference while deriving real executable for %s. Using fallback %s",
              name.c_str(), fallback.c_str());
        return FinalCheck(fallback, name, login, fallback);
    }
    // Example: "-bash" is a login for "bash"; the '-' is dropped for the search and re-added by
    // SearchPath or SearchCandidateShells.
    const std::string workName = login ? name.substr(1) : name;
    CxLog(CXL_DEBUG, "Using base method on %s", workName.c_str());
    // A name containing '/' is used as given, unless it leads to this program; in that case the
    // real copy beside it is sought.
    if (workName.find('/') != std::string::npos) {
        CxLog(CXL_DEBUG, "Absolute or relative base found, checking for recursive link");
        if (!IsCxshLinkOrCopy(workName)) {
            CxLog(CXL_DEBUG, "Not a link, using as is");
            result = workName;
        } else {
            result = FollowLinkToReal(workName, CfgText("shell.real.extension", ".cxaudit"));
        }
        return FinalCheck(result, name, login, fallback);
    }
    std::string found = SearchPath(workName, login);
    if (found.empty()) found = SearchCandidateShells(workName, login);
    CxLog(CXL_DEBUG, "Non-absolute base found, attempting resolution returned: %s",
          found.empty() ? "None" : found.c_str());
    // The found path is derived again, so a link to this program is resolved and checked like a
    // name given with '/'.
    if (!found.empty()) return Derive(found, depth + 1);
    // Nothing found: the final check hands a non-login the fallback shell and tells the user so.
    return FinalCheck(result, name, login, fallback);
}

}  // namespace

std::string DeriveRealExecutable(const std::string& name) { return Derive(name, 0); }

// True when the resolved path's base is this program's name or "cxshpre". It is also true when the
// file is the installed program, or a sibling of that name in the path's own directory, matched by
// inode or identical content. A path that realpath cannot resolve is false. For a path without
// '/', DirName is empty, so the sibling tested lies at the root.
bool IsCxshLinkOrCopy(const std::string& path) {
    const std::string self = SelfName();
    char resolved[PATH_MAX];
    std::string target = realpath(path.c_str(), resolved) != nullptr ? resolved : "";
    if (BaseName(target) == self || BaseName(target) == "cxshpre") return true;
    struct stat targetStat;
    if (target.empty() || lstat(target.c_str(), &targetStat) != 0) return false;
    return ReferenceHolds(kInstalledProgram, target, targetStat) ||
           ReferenceHolds(DirName(path) + "/" + self, target, targetStat);
}

// True for the names written out here, with or without a leading '-' or a directory, or when
// CfgInList matches the shell against the "cxsh.zcxshmod.list" setting.
bool PreferredShellLooksWrong(const std::string& shell) {
    if (shell == "-zandrelcx" || shell == "zandrelcx" || BaseName(shell) == "zandrelcx") return true;
    return CfgInList("cxsh.zcxshmod.list", shell.c_str(), "-su");
}

// An unset variable gives 0, and atoi also gives 0 for text that is not a number.
int GetExecDepth() {
    const char* depth = getenv("CX_CXSH_DEPTH");
    return depth != nullptr ? atoi(depth) : 0;
}

// Each test first records the kind it reports, so an early return carries the kind of the test
// that failed. The tests, in order, catch nesting that is too deep, a shell that is not
// executable, one that leads back to this program, a name without '/', and a missing companion.
// Example: "/bin/bash" needs "/bin/zcxx/bash" to be executable.
RealShellCheck ValidateRealExecutable(const std::string& shell) {
    RealShellCheck check;
    check.usable = false;
    if (shell.empty()) return check;
    check.depth = GetExecDepth();
    if (check.depth > CfgInt("cxsh.maxExecDepth", 256)) {
        check.kind = FatalKind::Nested;
        return check;
    }
    check.kind = FatalKind::Missing;
    if (access(shell.c_str(), X_OK) != 0) {
        check.missingPath = shell;
        return check;
    }
    check.kind = FatalKind::Self;
    if (IsCxshLinkOrCopy(shell)) return check;
    size_t slash = shell.rfind('/');
    if (slash == std::string::npos) {
        check.notAbsolute = true;
        return check;
    }
    check.kind = FatalKind::Missing;
    std::string link = shell.substr(0, slash) + "/zcxx" + shell.substr(slash);
    if (access(link.c_str(), X_OK) != 0) {
        check.missingPath = link;
        return check;
    }
    check.usable = true;
    return check;
}

// A name without '/' ends the process here with status 1; every other failure goes to
// IssueFatalNotice with its kind, missing path and depth.
void CheckRealExecutable(const std::string& shell) {
    const RealShellCheck check = ValidateRealExecutable(shell);
    if (check.usable) return;
    if (check.notAbsolute) {
        CxLog(CXL_ERROR, "Corvix find the real executable path %s is not absolute.", shell.c_str());
        exit(1);
    }
    IssueFatalNotice(check.kind, shell, check.missingPath, check.depth);
}

int ExecUserShell(const char* executable, int count, char* const* arguments, char* const* envp) {
    CxLog(CXL_DEBUG, "ExecUserShell(%s, %d, ..., ...)", executable, count);
    CxLog(CXL_DEBUG, "Setting argv[0] for child as the base of the real executable");
    // argv[0] is '-' for a login, followed by the real program's base name. Example: program name
    // "-bash" and real shell "/bin/bash.cxaudit" give "-bash".
    std::string argv0 = (!gSession.programName.empty() && gSession.programName[0] == '-') ? "-" : "";
    std::string base = BaseName(gSession.realShell);
    // A real program kept under the real extension still starts under its own name: shells
    // change their behaviour with it (bash started as "sh").
    const std::string extension = CfgText("shell.real.extension", ".cxaudit");
    // The strict '>' keeps a base that is nothing but the extension from being cut to empty.
    if (!extension.empty() && base.size() > extension.size() &&
        base.compare(base.size() - extension.size(), extension.size(), extension) == 0)
        base.resize(base.size() - extension.size());
    argv0 += base;
    std::vector<char*> av;
    av.push_back(&argv0[0]);
    for (int i = 0; i < count; ++i) av.push_back(arguments[i]);
    av.push_back(nullptr);
    CxLog(CXL_DEBUG, "av[0] = %s", executable);
    CxLog(CXL_DEBUG, "av[1] = %s", argv0.c_str());
    CxLog(CXL_DEBUG, "execing: %s", executable);
    zfw::Logger::flush();  // buffered framework-log lines would die with this process image
    // The limits are restored only now, after this program's own work, so the user's program runs
    // under the caller's limits.
    RestoreCallerLimits();
    execve(executable, av.data(), envp);
    int error = errno;
    CxLog(CXL_DEBUG, "execve failed: %d (%s)", error, strerror(error));
    // execve returns only on failure, so reaching this line means the error goes back to the
    // caller.
    return error;
}

int RunUserExecutable(int argc, char** argv, char** envp) {
    // The relay channels and the backend are closed before the exec replaces this process.
    CloseStdioChannels();
    if (gSession.backend != nullptr) {
        CxLog(CXL_TRACE, "closing backend");
        gSession.backend->Close();
    }
    // argv[0] is dropped because ExecUserShell builds its own; with argc 0, no arguments are
    // passed.
    int error = ExecUserShell(gSession.realShell.c_str(), argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, envp);
    CxLog(CXL_ERROR,
          "Corvix was unable to run the user's executable. The system call execve() failed with error: "
          "%s (%d).  Exiting with error: ",
          strerror(error), error);
    return 1;
}
