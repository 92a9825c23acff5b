#include "session_id.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "props/properties2.h"
#include "zfw/guid.h"

namespace {

constexpr size_t kMaxProcessName = 255;

}  // namespace

std::string ProcessNameOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return "unknown";
    char line[1024];
    const bool read = std::fgets(line, sizeof(line), file) != nullptr;
    std::fclose(file);
    if (!read) return "unknown";
    const char* open = std::strchr(line, '(');
    const char* close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
    if (close == nullptr) return "unknown";
    const size_t length = static_cast<size_t>(close - open - 1);
    return std::string(open + 1, length < kMaxProcessName ? length : kMaxProcessName);
}

std::string SelectInheritedSessionId(Properties2Handle* props, const std::string& parentName) {
    int status = 0;
    if (isStringInPropertyList(props, kParentGuiListKey, parentName.c_str(), kParentGuiListDefault,
                               &status)) {
        return "";
    }
    for (const char* name : {"CX_SESSION_ID_AUTH", "CX_SESSION_ID"}) {
        const char* value = std::getenv(name);
        if (zfw::IsGuidString(value)) return value;
    }
    return "";
}

std::string InheritedSessionId(Properties2Handle* props) {
    return SelectInheritedSessionId(props, ProcessNameOf(getppid()));
}
