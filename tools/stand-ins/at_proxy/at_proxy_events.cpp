// Entry points of the stand-in proxy library. Each event becomes one tab-separated line:
// suite, category, event id, user, pid, the four reserved arguments joined by commas, then one
// "type:value" field per parameter. Written without std::to_string, whose unique symbols would
// keep the library from ever being unloaded, so a replaced file can be loaded anew.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "at_proxy_version.h"
#include "zcxfw/audit_trail_proxy_libloader.h"

namespace {

constexpr unsigned kContextMagic = 0x41545058;

struct StandInContext {
    unsigned magic = kContextMagic;
};

bool AtLeast(const int current[3], int major, int minor, int patch) {
    if (current[0] != major) return current[0] > major;
    if (current[1] != minor) return current[1] > minor;
    return current[2] >= patch;
}

int AppendRecord(const std::string& line) {
    const char* path = getenv("ZCX_AT_PROXY_RECORD");
    if (path == nullptr || *path == '\0') return 0;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
    return written == static_cast<ssize_t>(line.size()) ? 0 : 1;
}

}  // namespace

extern "C" {

int ATProxyGetVersion(int* major, int* minor, int* patch) {
    if (major == nullptr || minor == nullptr || patch == nullptr) return 1;
    *major = kStandInVersion[0];
    *minor = kStandInVersion[1];
    *patch = kStandInVersion[2];
    return 0;
}

int ATProxyCheckVersion(int* result, int major, int minor, int patch) {
    if (result == nullptr) return 1;
    *result = AtLeast(kStandInVersion, major, minor, patch) ? 0 : 1;
    return 0;
}

int ATProxyInitATContext(void** context) {
    if (context == nullptr) return 1;
    *context = new StandInContext;
    return 0;
}

int ATProxyFreeATContext(void** context) {
    if (context == nullptr || *context == nullptr) return 1;
    delete static_cast<StandInContext*>(*context);
    *context = nullptr;
    return 0;
}

int ATProxySetAuditTrailEvent2(void* context, const char* suite, const char* category, int eventId,
                               int reserved1, int reserved2, const char* userName, int reserved3,
                               int reserved4, int pid, va_list params) {
    if (context == nullptr || static_cast<StandInContext*>(context)->magic != kContextMagic)
        return 1;
    char head[1024];
    snprintf(head, sizeof head, "%s\t%s\t%d\t%s\t%d\t%d,%d,%d,%d", suite ? suite : "(null)",
             category ? category : "(null)", eventId, userName ? userName : "(null)", pid,
             reserved1, reserved2, reserved3, reserved4);
    std::string line = head;
    for (int type = va_arg(params, int); type != 0; type = va_arg(params, int)) {
        if (type != kAuditTrailTextParam) {
            char unknown[32];
            snprintf(unknown, sizeof unknown, "\t%d:?", type);
            line += unknown;
            break;  // the size of an unknown parameter is unknown, so nothing after it can be read
        }
        const char* value = va_arg(params, const char*);
        line += "\t8:";
        line += value ? value : "(null)";
    }
    return AppendRecord(line + "\n");
}

}  // extern "C"
