// Site variables: one-line "kset." files read at the start of every load.
#include "props_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every failure in readSiteVariableFile returns this text, and readSiteVariables compares against
// it to trace the failure, so a file that really contains "<unknown>" is traced as a failure too.
constexpr const char* UNKNOWN_VALUE = "<unknown>";
// The files hold one short line; anything larger is not a site variable file.
constexpr off_t MAX_SITE_FILE = 64 * 1024;

// Pairs the suffix appended to "kset." in the site directory with the entry name defined under
// ENTRY_KSET.
struct SiteVariable {
    const char* suffix;
    const char* name;
};
const SiteVariable SITE_VARIABLES[] = {
    {"host", "JOINNAME"},
    {"site", "SITE"},
    {"domain", "DOMAIN"},
    {"zonename", "ZONE"},
};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && propsIsSpace(s[b])) ++b;
    while (e > b && propsIsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Reads exactly size bytes and retries on EINTR; an error, or end of file before size bytes (read
// returning 0), gives false.
bool readWhole(int fd, off_t size, std::string* out) {
    out->assign(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = ::read(fd, &(*out)[done], out->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string readSiteVariableFile(const std::string& path, bool isZone) {
    // non-blocking, so a FIFO in place of the file cannot stall the load
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return UNKNOWN_VALUE;
    struct stat st;
    std::string content;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size <= MAX_SITE_FILE &&
              readWhole(fd, st.st_size, &content);
    ::close(fd);
    if (!ok) return UNKNOWN_VALUE;
    // The only control byte allowed is one newline as the very last byte: "abc\n" passes, while
    // "a\tb" and "abc\n\n" give "<unknown>".
    for (size_t i = 0; i < content.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(content[i]);
        if (isControl(c) && !(c == '\n' && i + 1 == content.size())) return UNKNOWN_VALUE;
    }
    std::string value = trim(content);
    // For the zone, the value becomes the text after the first "CN=" up to the next comma:
    // "O=x,CN=zone1,OU=y" gives "zone1". Without "CN=" the trimmed value is kept whole.
    if (isZone) {
        size_t cn = value.find("CN=");
        if (cn != std::string::npos) {
            value = value.substr(cn + 3);
            value = value.substr(0, value.find(','));
        }
    }
    return value;
}

void readSiteVariables(Properties2Handle* h, const char* siteDir) {
    for (const SiteVariable& var : SITE_VARIABLES) {
        std::string path = std::string(siteDir) + "kset." + var.suffix;
        std::string value = readSiteVariableFile(path, std::string(var.suffix) == "zonename");
        if (value == UNKNOWN_VALUE) PROPS_TRACE(h, TRACE_DEBUG, "Error to open kset file: ", path.c_str(), "\n");
        // Each of the four variables is defined even when its file failed, with "<unknown>" as
        // both raw and value.
        PropEntry& e = defineEntry(h, ENTRY_KSET, var.name);
        e.raw = value;
        e.value = value;
    }
}
