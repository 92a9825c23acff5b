// Property lookups on a client context: defaults, a trace line per lookup and uniform reports of
// configuration errors. A non-zero store status makes the result 0 (null, 0, false).
#pragma once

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
    const std::string s = subject ? subject : "";
    const std::string generic =
        "Error in parsing " + s + ". Parameter value may not be expected. (error=" + std::to_string(status) + ")";
    switch (status) {
        case 0:
            return {};
        case -125:
            return {"Error in parsing " + s +
                    " because of security reason.\nPlease make sure config file must be:\n1. Owned by root.\n2. "
                    "Not world writable.\n3. Not a symlink.\n4. Hardlink count must be 1.\n"};
        case -2:
            return {"Error in parsing " + s + " because file does not exist."};
        case -1:
            return {"Error in parsing " + s + " because of permission denied."};
        case -5:
            return {"Error in parsing " + s + ".", generic};
        default:
            return {generic};
    }
}
