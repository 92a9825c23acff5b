// Family detection, the dispatch to the detectors, regular-expression matching, the users logged
// in and the short joined host name.
#include "zfw/osutil.h"

#include <fcntl.h>
#include <regex.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "zfw/log.h"
#include "zfw/setting.h"

namespace zfw {
namespace {

// Returns the logger named base.osutil; the Linux and Unix detector files define the same function
// in their own anonymous namespaces, so all three log under that name.
Logger& OsLog() {
    return Logger::get("base.osutil");
}

// A text shorter than the prefix compares unequal rather than throwing, because position 0 is
// always in range: "Lin" against "Linux" gives false.
bool HasPrefix(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The utmp name fields are fixed-size arrays that need not end in a NUL, so strnlen caps the copy
// at the array size. A field filled to its last byte yields all its bytes, and one starting with
// NUL yields "".
std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

std::string DetectOSFamily() {
    struct utsname names {};
    if (uname(&names) != 0) {
        ZFW_LOG(OsLog(), LVL_ERROR, "Failed to detect OS family");
        return "unknown";
    }
    return names.sysname;
}

// The sysname is matched by prefix and the matching detector fills the description. A uname
// failure, or a family other than the four listed, returns a default-constructed description.
OSDescription DetectOSRevision() {
    OSDescription os;
    struct utsname names {};
    if (uname(&names) != 0) {
        ZFW_LOG(OsLog(), LVL_ERROR, "Failed to detect OS family");
        return os;
    }
    const std::string family = names.sysname;
    if (HasPrefix(family, "Linux"))
        DetectOSRevLinux(os);
    else if (HasPrefix(family, "SunOS"))
        DetectOSRevSolaris(names, os);
    else if (HasPrefix(family, "AIX"))
        DetectOSRevAix(names, os);
    else if (HasPrefix(family, "HP-UX"))
        DetectOSRevHpux(names, os);
    return os;
}

void DetectOSRevision(std::string& name, std::string& major, std::string& minor,
                      std::string& edition) {
    const OSDescription os = DetectOSRevision();
    name = os.name;
    major = os.major;
    minor = os.minor;
    edition = os.edition;
}

// Compiles the pattern as POSIX extended syntax and takes only the first match. On success, groups
// holds the whole match at index 0 and then one entry per parenthesised subexpression; a group
// that took no part comes back as "". On no match or a bad pattern, groups stays empty. For
// example, B\.([0-9]+)\.([0-9]+) against "B.11.31" gives "B.11.31", "11", "31".
bool MatchRegex(const std::string& text, const std::string& pattern,
                std::vector<std::string>& groups) {
    groups.clear();
    regex_t regex;
    const int rc = regcomp(&regex, pattern.c_str(), REG_EXTENDED);
    if (rc != 0) {
        char error[256];
        regerror(rc, &regex, error, sizeof error);
        ZFW_LOG(OsLog(), LVL_ERROR, "MatchRegex: Error compiling pattern: %s", error);
        return false;
    }
    std::vector<regmatch_t> matches(regex.re_nsub + 1);
    const bool matched = regexec(&regex, text.c_str(), matches.size(), matches.data(), 0) == 0;
    if (matched) {
        for (const regmatch_t& match : matches)
            groups.push_back(match.rm_so < 0 ? std::string()
                                             : text.substr(match.rm_so, match.rm_eo - match.rm_so));
    }
    regfree(&regex);
    return matched;
}

std::vector<std::string> currentUsers(int flags) {
    return currentUsers(flags, kUtmpPath);
}

// Reads fixed-size utmp records straight from the file; a missing file yields an empty list, and a
// trailing partial record ends the loop. Only USER_PROCESS entries with a non-empty name count,
// and a repeated name is kept once, in first-seen order.
std::vector<std::string> currentUsers(int flags, const std::string& utmpPath) {
    std::vector<std::string> users;
    bool consoleOnly = false;
    OSDescription os;
    if ((flags & kConsoleUsersOnly) != 0) {
        os = DetectOSRevision();
        // The console filter is switched on only when the flag is set and the system is detected
        // as OS X 10.4; elsewhere the flag changes nothing.
        consoleOnly = os.name == "OS X" && os.major == "10" && os.minor == "4";
    }
    std::ifstream in(utmpPath, std::ios::binary);
    struct utmp record {};
    while (in.read(reinterpret_cast<char*>(&record), sizeof record)) {
        if (record.ut_type != USER_PROCESS) continue;
        const std::string user = FieldText(record.ut_user, sizeof record.ut_user);
        if (user.empty()) continue;
        if (consoleOnly && FieldText(record.ut_line, sizeof record.ut_line) != "console") {
            ZFW_LOG(OsLog(), LVL_TRACE, "Skipping non-console user(%s) on %s %s", user.c_str(),
                    os.name.c_str(), (os.major + "." + os.minor).c_str());
            continue;
        }
        if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
    }
    ZFW_LOG(OsLog(), LVL_TRACE, "%d users currently logged in:", static_cast<int>(users.size()));
    for (const std::string& user : users) ZFW_LOG(OsLog(), LVL_TRACE, "user %s", user.c_str());
    return users;
}

// Cuts the "host" setting at its first dot, so "alpha.beta.gamma" gives "alpha". A leading dot
// gives "", and a name without dots, an empty one included, is returned whole.
std::string shortJoinedHostName() {
    const std::string host = getSetting("host");
    const std::string::size_type dot = host.find('.');
    if (dot == std::string::npos) {
        ZFW_LOG(OsLog(), LVL_DEBUG, "No dots found in the joinname %s.", host.c_str());
        return host;
    }
    return host.substr(0, dot);
}

}  // namespace zfw
