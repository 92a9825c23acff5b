// Linux distribution detection from the release files.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zfw/log.h"
#include "zfw/osutil.h"

namespace zfw {
namespace {

Logger& OsLog() {
    return Logger::get("base.osutil");
}

// Tried in this order, and the search stops at the first file that exists and is either recognised
// or unreadable. So on a system with both /etc/lsb-release and /etc/debian_version, the first
// decides unless it lacks DISTRIB_ID=Ubuntu.
const char* const kReleaseFiles[] = {
    "/etc/enterprise-release",  "/etc/redhat-release", "/etc/oracle-release", "/etc/SuSE-release",
    "/etc/UnitedLinux-release", "/etc/lsb-release",    "/etc/debian_version",
};
// Release files are a line or a few; a bigger one is not a release file.
constexpr size_t kMaxReleaseFileSize = 64 * 1024;

// One or more whitespace characters, spliced into the patterns below by literal concatenation and
// undefined after them.
#define WS "[ \t\r\n\f]+"
const char kReleaseMajorMinor[] = "release" WS "([0-9]+)\\.([0-9]+)";
const char kReleaseMajor[] = "release" WS "([0-9]+)";
const char kUpdate[] = "Update" WS "([0-9]+)";
// The greedy group takes the words between "Enterprise Linux" and "release": "Red Hat Enterprise
// Linux Server release 7.9" captures "Server".
const char kEnterpriseEdition[] = "Enterprise Linux" WS "(.+)" WS "release";
const char kSuseMajorMinor[] = "VERSION" WS "=" WS "([0-9]+)\\.([0-9]+)";
const char kSuseMajor[] = "VERSION" WS "=" WS "([0-9]+)";
#undef WS

// kNotThisFile lets the search move on to the next release file; kDescribed and kNoVersion both
// end it.
enum class Outcome { kNotThisFile, kDescribed, kNoVersion };

std::string FirstLine(const std::string& content) {
    return content.substr(0, content.find('\n'));
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool ContainsNoCase(const std::string& text, const char* part) {
    const size_t length = std::strlen(part);
    for (size_t i = 0; i + length <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, part, length) == 0) return true;
    return false;
}

// Major and minor from the two-number pattern, else the major alone with minor "0".
bool ReadVersion(const std::string& text, const std::string& majorMinor, const std::string& major,
                 OSDescription& os) {
    std::vector<std::string> groups;
    // The two-number pattern goes first because the one-number pattern also matches "6.5" and
    // would lose the "5".
    if (MatchRegex(text, majorMinor, groups)) {
        os.major = groups[1];
        os.minor = groups[2];
        return true;
    }
    if (MatchRegex(text, major, groups)) {
        os.major = groups[1];
        os.minor = "0";
        return true;
    }
    return false;
}

// An "Update N" anywhere in the text replaces the minor taken from the release number, so "release
// 5" followed by "Update 8" gives minor "8".
void ReadUpdate(const std::string& text, OSDescription& os) {
    std::vector<std::string> groups;
    if (MatchRegex(text, kUpdate, groups)) os.minor = groups[1];
}

// "Server" is checked before "Client"; no match, or neither word, gives "standard".
std::string EnterpriseEdition(const std::string& firstLine) {
    std::vector<std::string> groups;
    if (!MatchRegex(firstLine, kEnterpriseEdition, groups)) return "standard";
    if (Contains(groups[1], "Server")) return "server";
    if (Contains(groups[1], "Client")) return "desktop";
    return "standard";
}

int NumberOf(const std::string& text) {
    return std::atoi(text.c_str());
}

// Every first line lands somewhere in this family, and one naming none of the products is reported
// as Red Hat Enterprise Linux, so this function never returns kNotThisFile.
Outcome RedHatFamily(const std::string& path, const std::string& content, OSDescription& os) {
    const std::string first = FirstLine(content);
    os.edition = "standard";
    // 16 is the length of "Enterprise Linux", so only a first line starting with it is taken as
    // Oracle Linux.
    if (first.compare(0, 16, "Enterprise Linux") == 0) {
        os.name = "Oracle Linux";
        os.edition = EnterpriseEdition(first);
        if (!ReadVersion(content, kReleaseMajorMinor, kReleaseMajor, os))
            return Outcome::kNoVersion;
        ReadUpdate(content, os);
        return Outcome::kDescribed;
    }
    if (Contains(first, "Fedora")) {
        os.name = "Fedora";
        std::vector<std::string> groups;
        if (!MatchRegex(content, kReleaseMajor, groups)) return Outcome::kNoVersion;
        os.major = groups[1];
        os.minor = "0";
        // Only a warning; the description still counts as found.
        if (NumberOf(os.major) <= 13)
            ZFW_LOG(OsLog(), LVL_WARN, "Fedora 13 or earlier version detected, does not support");
        return Outcome::kDescribed;
    }
    for (const char* name : {"CentOS", "Scientific Linux", "Mandriva Linux", "XenServer"}) {
        if (!Contains(first, name)) continue;
        os.name = name;
        // The suffix adds no parentheses, so the group indices stay the same. The version is then
        // accepted only when "xenenterprise" appears somewhere after it in the text.
        const std::string suffix = std::strcmp(name, "XenServer") == 0 ? ".+xenenterprise" : "";
        if (!ReadVersion(content, kReleaseMajorMinor + suffix, kReleaseMajor + suffix, os)) {
            ZFW_LOG(OsLog(), LVL_WARN, "Fail to detect %s version from %s", name, path.c_str());
            return Outcome::kNoVersion;
        }
        return Outcome::kDescribed;
    }
    os.name = "Red Hat Enterprise Linux";
    os.edition = EnterpriseEdition(first);
    if (!ReadVersion(content, kReleaseMajorMinor, kReleaseMajor, os)) return Outcome::kNoVersion;
    ReadUpdate(content, os);
    return Outcome::kDescribed;
}

Outcome SuseFamily(const std::string& content, OSDescription& os) {
    const std::string first = FirstLine(content);
    std::vector<std::string> groups;
    os.edition = "standard";
    // Without REG_NEWLINE, ^ matches only at the start of the text, so (^|\n) lets the UnitedLinux
    // 1 version line sit on any line.
    if (MatchRegex(content, "(^|\n)VERSION = 1\\.", groups)) {
        os.name = "SUSE Linux";  // UnitedLinux 1
    } else if (ContainsNoCase(first, "openSUSE")) {
        os.name = "openSUSE";
    } else if (ContainsNoCase(first, "SUSE")) {
        // Case ignored: the products spell it "SUSE Linux Enterprise Server" as well as "SLES".
        os.name = "SUSE Linux";
        if (ContainsNoCase(first, "DESKTOP"))
            os.edition = "desktop";
        else if (ContainsNoCase(first, "SERVER") || ContainsNoCase(first, "SLES"))
            os.edition = "server";
    } else {
        // Only an unrecognised first line lets the search continue. It leaves the edition at
        // "unknown" unless a later file's detector sets it.
        os.edition = "unknown";
        return Outcome::kNotThisFile;
    }
    return ReadVersion(content, kSuseMajorMinor, kSuseMajor, os) ? Outcome::kDescribed
                                                                 : Outcome::kNoVersion;
}

// Accepts only an lsb-release that names Ubuntu; "DISTRIB_RELEASE=20.04" gives major "20" and
// minor "04", kept as text with the leading zero.
Outcome Ubuntu(const std::string& content, OSDescription& os) {
    if (!Contains(content, "DISTRIB_ID=Ubuntu")) return Outcome::kNotThisFile;
    os.name = "Ubuntu";
    os.edition = "standard";
    std::vector<std::string> groups;
    if (!MatchRegex(content, "DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", groups))
        return Outcome::kNoVersion;
    os.major = groups[1];
    os.minor = groups[2];
    return Outcome::kDescribed;
}

// Takes the first number with a dot anywhere in the file, so "10.13" gives "10" and "13", while a
// version without a dot gives kNoVersion. This function never returns kNotThisFile.
Outcome Debian(const std::string& content, OSDescription& os) {
    os.name = "Debian";
    os.edition = "standard";
    std::vector<std::string> groups;
    if (!MatchRegex(content, "([0-9]+)\\.([0-9]+)", groups)) return Outcome::kNoVersion;
    os.major = groups[1];
    os.minor = groups[2];
    if (NumberOf(os.major) <= 4)
        ZFW_LOG(OsLog(), LVL_WARN, "Debian 4 or earlier version detected, does not support");
    return Outcome::kDescribed;
}

// The file's first kMaxReleaseFileSize bytes; false when it cannot be opened or read (a directory
// in its place, a pipe with no writer).
bool ReadReleaseFile(const char* path, std::string& content) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // The buffer is sized to the cap up front and trimmed to the bytes read, so a larger file is
    // cut at the cap and still counts as read.
    content.assign(kMaxReleaseFileSize, '\0');
    size_t done = 0;
    bool ok = true;
    while (done < content.size()) {
        const ssize_t n = read(fd, &content[done], content.size() - done);
        // A read interrupted by a signal is retried; a zero return is end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    content.resize(done);
    return ok;
}

// Dispatches on the exact path; a path outside the list gives kNotThisFile.
Outcome Describe(const std::string& path, const std::string& content, OSDescription& os) {
    // Matching stops at a NUL byte; a release file has none.
    const std::string text = content.substr(0, content.find('\0'));
    Outcome outcome = Outcome::kNotThisFile;
    if (path == "/etc/enterprise-release" || path == "/etc/redhat-release" ||
        path == "/etc/oracle-release")
        outcome = RedHatFamily(path, text, os);
    else if (path == "/etc/SuSE-release" || path == "/etc/UnitedLinux-release")
        outcome = SuseFamily(text, os);
    else if (path == "/etc/lsb-release")
        outcome = Ubuntu(text, os);
    else if (path == "/etc/debian_version")
        outcome = Debian(text, os);
    if (outcome == Outcome::kNoVersion)
        ZFW_LOG(OsLog(), LVL_WARN, "Failed to detect OS version from %s", path.c_str());
    return outcome;
}

}  // namespace

// Works on the given text without touching the file system; both kNoVersion and kNotThisFile give
// false.
bool DescribeLinuxRelease(const std::string& path, const std::string& content, OSDescription& os) {
    return Describe(path, content, os) == Outcome::kDescribed;
}

// Files that do not exist are skipped, but one that exists and cannot be read ends the search with
// no description. A kNoVersion stop leaves name and edition set and the version fields as they
// were.
void DetectOSRevLinux(OSDescription& os) {
    for (const char* path : kReleaseFiles) {
        struct stat info {};
        if (stat(path, &info) != 0) continue;
        std::string content;
        if (!ReadReleaseFile(path, content)) {
            ZFW_LOG(OsLog(), LVL_WARN, "Failed to open file %s", path);
            return;
        }
        if (Describe(path, content, os) != Outcome::kNotThisFile) return;
    }
    ZFW_LOG(OsLog(), LVL_WARN, "Failed to detect this Linux distribution");
}

}  // namespace zfw
