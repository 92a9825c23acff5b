// Operating-system detection: the family from uname, the distribution name, version and edition
// from the release files, the users logged in (utmp) and the short joined host name. Log lines go
// to the framework logger "base.osutil".
#pragma once

#include <sys/utsname.h>

#include <string>
#include <vector>

namespace zfw {

struct OSDescription {
    std::string name = "unknown";
    std::string major = "unknown";
    std::string minor = "unknown";
    std::string edition = "unknown";  // "standard", "server" or "desktop"
};

// The system name from uname ("Linux", "SunOS", ...); "unknown" when uname fails.
std::string DetectOSFamily();
// Describes the running system: the detector chosen by the family's prefix ("Linux", "SunOS",
// "AIX", "HP-UX"); any other family leaves every text "unknown".
void DetectOSRevision(std::string& name, std::string& major, std::string& minor,
                      std::string& edition);
OSDescription DetectOSRevision();

// Linux: the release files "/etc/enterprise-release", "/etc/redhat-release",
// "/etc/oracle-release", "/etc/SuSE-release", "/etc/UnitedLinux-release", "/etc/lsb-release",
// "/etc/debian_version", tried in that order; the first that exists decides.
void DetectOSRevLinux(OSDescription& os);
// One release file's content as DetectOSRevLinux reads it: path names which kind of file it is
// (one of the paths above). False when the version could not be read.
bool DescribeLinuxRelease(const std::string& path, const std::string& content, OSDescription& os);
// The Unix detectors, driven by uname's answers (and, for Solaris, "/etc/release").
void DetectOSRevSolaris(const struct utsname& names, OSDescription& os);
// As above with the first line of the release file given (tests and other roots).
void DetectOSRevSolaris(const struct utsname& names, const std::string& releaseFirstLine,
                        OSDescription& os);
void DetectOSRevHpux(const struct utsname& names, OSDescription& os);
void DetectOSRevAix(const struct utsname& names, OSDescription& os);

// Matches text against a POSIX extended regular expression. groups receives the whole match and
// every group ("" for a group that took no part). A bad pattern logs
// "MatchRegex: Error compiling pattern: %s" and gives false.
bool MatchRegex(const std::string& text, const std::string& pattern,
                std::vector<std::string>& groups);

// currentUsers flag: on "OS X" 10.4 only users on the line "console" count.
constexpr int kConsoleUsersOnly = 1;
constexpr const char* kUtmpPath = "/var/run/utmp";
// Names of the users with a login record in utmp, each once, in the order of their first record.
std::vector<std::string> currentUsers(int flags = 0);
std::vector<std::string> currentUsers(int flags, const std::string& utmpPath);

// The joined host name (setting "host") cut at its first dot.
std::string shortJoinedHostName();

}  // namespace zfw
