// Solaris, HP-UX and AIX detection from uname's answers.
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "zfw/log.h"
#include "zfw/osutil.h"

namespace zfw {
namespace {

Logger& OsLog() {
    return Logger::get("base.osutil");
}

// The whole text as a non-negative decimal number, or -1.
long DecimalValue(const char* text) {
    // Requiring a digit first rejects the signs and leading blanks that strtol would accept, and
    // the end check rejects trailing text. So "7" gives 7, while "7.1", "+7", "" and an
    // out-of-range value give -1.
    if (text == nullptr || *text < '0' || *text > '9') return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return (errno != 0 || *end != '\0') ? -1 : value;
}

}  // namespace

// A missing /etc/release leaves the first line empty, which skips both release-line checks below.
void DetectOSRevSolaris(const struct utsname& names, OSDescription& os) {
    std::string first;
    std::ifstream release("/etc/release");
    if (release) std::getline(release, first);
    DetectOSRevSolaris(names, first, os);
}

void DetectOSRevSolaris(const struct utsname& names, const std::string& releaseFirstLine,
                        OSDescription& os) {
    os.name = "Solaris";
    os.edition = "standard";
    // SunOS 5.N is Solaris N; the minor is the update in the version text ("11.4.0.15.0") when
    // it belongs to that release, else 0 ("Generic_150400-59").
    std::vector<std::string> groups;
    // A release such as "5.11" gives major "11", while one not starting with 5 keeps its own first
    // number. The version text sets the minor only when its leading number equals that major.
    if (MatchRegex(names.release, "^([0-9]+)\\.([0-9]+)", groups)) {
        os.major = groups[1] == "5" ? groups[2] : groups[1];
        os.minor = "0";
        if (MatchRegex(names.version, "^([0-9]+)\\.([0-9]+)", groups) && groups[1] == os.major)
            os.minor = groups[2];
    } else {
        ZFW_LOG(OsLog(), LVL_WARN, "Failed to detect OS version from %s", names.release);
    }
    // Leading blanks are skipped before comparing the 11 letters of OpenSolaris. A match resets
    // the whole description, discarding the version found above.
    if (releaseFirstLine.find_first_not_of(" \t") != std::string::npos &&
        releaseFirstLine.compare(releaseFirstLine.find_first_not_of(" \t"), 11, "OpenSolaris") ==
            0) {
        ZFW_LOG(OsLog(), LVL_WARN, "OpenSolaris detected, we do not support it");
        os = OSDescription();
        return;
    }
    if (releaseFirstLine.find("Express") != std::string::npos) {
        ZFW_LOG(OsLog(), LVL_INFO, "OpenSolaris or Solaris Express detected");
        ZFW_LOG(OsLog(), LVL_INFO, "Solaris %d Express release detected.",
                std::atoi(os.major.c_str()));
        // An Express release keeps its major but always reports minor 0.
        os.minor = "0";
    }
}

void DetectOSRevHpux(const struct utsname& names, OSDescription& os) {
    std::vector<std::string> groups;
    // The pattern is not anchored; "B.11.31" gives major "11" and minor "31", and without a match
    // the description is left untouched.
    if (!MatchRegex(names.release, "B\\.([0-9]+)\\.([0-9]+)", groups)) {
        ZFW_LOG(OsLog(), LVL_WARN, "Failed to detect HPUX version");
        return;
    }
    os.name = "HP-UX";
    os.edition = "standard";
    os.major = groups[1];
    os.minor = groups[2];
}

void DetectOSRevAix(const struct utsname& names, OSDescription& os) {
    // On AIX, uname's version field holds the major and its release field the minor, so version
    // "7" and release "2" give 7.2; to_string also turns "07" into "7".
    const long major = DecimalValue(names.version);
    const long minor = DecimalValue(names.release);
    if (major < 0 || minor < 0) {
        ZFW_LOG(OsLog(), LVL_WARN, "Failed to detect AIX version.");
        return;
    }
    os.name = "AIX";
    os.edition = "standard";
    os.major = std::to_string(major);
    os.minor = std::to_string(minor);
}

}  // namespace zfw
