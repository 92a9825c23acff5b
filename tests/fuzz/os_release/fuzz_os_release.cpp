// Feeds arbitrary release-file contents to the distribution parser. The first byte, modulo 7,
// chooses which release file the rest is read as.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zfw/osutil.h"

namespace {

// The seven paths match the modulus below, so a first byte of 9 picks index 2, the Oracle file;
// adding a path means changing that 7 too.
const char* const kReleaseFiles[] = {
    "/etc/enterprise-release",  "/etc/redhat-release", "/etc/oracle-release", "/etc/SuSE-release",
    "/etc/UnitedLinux-release", "/etc/lsb-release",    "/etc/debian_version",
};

// An empty text is not a number, so an empty major or minor fails the check.
bool IsNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* path = kReleaseFiles[data[0] % 7];
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    zfw::OSDescription os;
    const bool described = zfw::DescribeLinuxRelease(path, content, os);
    // A successful description needs a real name, numeric major and minor, and one of the three
    // editions.
    if (described) {
        if (os.name == "unknown" || !IsNumber(os.major) || !IsNumber(os.minor)) std::abort();
        if (os.edition != "standard" && os.edition != "server" && os.edition != "desktop")
            std::abort();
    } else if (os.major != "unknown" && !IsNumber(os.major)) {
        std::abort();
    }
    return 0;
}
