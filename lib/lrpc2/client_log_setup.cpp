/*
 * Derives the two inputs the client log needs: a level threshold and the program name. The
 * threshold is looked up by a dotted logger name with fallback to its parents, and the name is
 * read from a stat line file. Both fall back to defaults rather than failing.
 */
#include "lrpc2/client_log_setup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "log/log_sink.h"
#include "props/properties2.h"

unsigned ClientLogThresholdFor(Properties2Handle* props, const char* loggerName,
                               const char* defaultLevel) {
    if (props != nullptr && loggerName != nullptr) {
        std::string name = loggerName;
        // Example: "cx.audit.client" tries that key, then "cx.audit", then "cx", then
        // defaultLevel.
        for (;;) {
            const char* value = getProperty(props, name.c_str(), nullptr);
            if (value != nullptr) return logLevelFromName(value);
            const size_t dot = name.rfind('.');
            if (dot == std::string::npos) break;
            name.erase(dot);
        }
    }
    return logLevelFromName(defaultLevel);
}

void ClientReadProgramName(const char* statPath, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return;
    // Written first, so every early return leaves "unknown".
    snprintf(buf, size, "%s", "unknown");
    FILE* file = statPath ? fopen(statPath, "re") : nullptr;
    if (file == nullptr) return;
    char line[512];
    const size_t n = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[n] = '\0';
    const char* open = static_cast<const char*>(memchr(line, '(', n));
    if (open == nullptr) return;
    // Takes the first ")" after the "(", so "1 (bash) S" gives "bash".
    const char* close = static_cast<const char*>(memchr(open + 1, ')', n - (open + 1 - line)));
    if (close == nullptr) return;
    size_t length = static_cast<size_t>(close - open - 1);
    if (length > CLIENT_PROGRAM_NAME_MAX) length = CLIENT_PROGRAM_NAME_MAX;
    if (length + 1 > size) length = size - 1;
    memcpy(buf, open + 1, length);
    buf[length] = '\0';
}
