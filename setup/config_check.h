// The configuration check: keys zcxsh does not know, values that do not read as their key's type,
// and "file:" list files that the property store would refuse.
#pragma once

#include <string>
#include <vector>

struct ConfigFinding {
    std::string key;  // "" for a finding about the whole file
    std::string
        kind;  // "unreadable-file", "unknown-key", "bad-value", "unsafe-list", "missing-list"
    std::string sentence;  // for people
};

std::vector<ConfigFinding> CheckConfiguration(const std::string& configPath);
// The store's status for a list file named by "file:" + path (0 when it can be used).
int ListFileStatus(const std::string& path);
