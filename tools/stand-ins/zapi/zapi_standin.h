// Shared parts of the test stand-in of the directory-integration client library.
#pragma once

#include <string>

#define ZAPI_EXPORT extern "C" __attribute__((visibility("default")))

// Result codes of the stand-in.
enum StandinCode { STANDIN_OK = 0, STANDIN_UNSUPPORTED = 1, STANDIN_NOT_FOUND = 2, STANDIN_BAD = 3 };

struct StandinSession {
    std::string levelsPath;
};

// The levels file: $ZAPI_STANDIN_LEVELS, else "/etc/zandrelpq/test-zapi-levels".
std::string standinLevelsPath();
