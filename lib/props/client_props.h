// Property lookups on a client context: defaults, a trace line per lookup and uniform reports of
// configuration errors. A non-zero store status makes the result 0 (null, 0, false).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct ClientContext;

// Text results belong to the store; the caller must not free them.
const char* ClientGetProperty(ClientContext* ctx, const char* key, const char* def);
int ClientGetPropertyInt(ClientContext* ctx, const char* key, int def);
// Seconds; unit is the default unit letter (s m h d w M y), count the default in that unit.
long ClientGetPropertyTime(ClientContext* ctx, const char* key, char unit, long count);
bool ClientGetPropertyBool(ClientContext* ctx, const char* key, bool def);
// Membership of str in the key's value list (defList when the key is absent).
bool ClientIsStringInPropertyList(ClientContext* ctx, const char* key, const char* str,
                                  const char* defList);

// The report lines for a non-zero store status about subject (a key or a file path); a read
// error (-5) gives two lines. Empty for status 0.
inline std::vector<std::string> propertyStatusMessages(const char* subject, int status) {
    const char* s = subject ? subject : "";
    char line[1024];
    std::vector<std::string> lines;
    switch (status) {
        case 0:
            return lines;
        case -125:
            std::snprintf(line, sizeof line,
                          "Error in parsing %s because of security reason.\nPlease make sure config file "
                          "must be:\n1. Owned by root.\n2. Not world writable.\n3. Not a symlink.\n4. "
                          "Hardlink count must be 1.\n",
                          s);
            break;
        case -2:
            std::snprintf(line, sizeof line, "Error in parsing %s because file does not exist.", s);
            break;
        case -1:
            std::snprintf(line, sizeof line, "Error in parsing %s because of permission denied.", s);
            break;
        case -5:
            std::snprintf(line, sizeof line, "Error in parsing %s.", s);
            lines.emplace_back(line);
            // A read error is followed by the generic line.
            [[fallthrough]];
        default:
            std::snprintf(line, sizeof line,
                          "Error in parsing %s. Parameter value may not be expected. (error=%d)", s, status);
            break;
    }
    lines.emplace_back(line);
    return lines;
}
