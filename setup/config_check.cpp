/*
 * Checks a zcxsh configuration file and returns findings, each made of a key, a short code and a
 * sentence. CheckConfiguration loads the file and walks its rows. It flags unknown keys,
 * suggesting the nearest known name, and values that do not read as the key's type. It also probes
 * list files named by "file:" values or by rk.apu.file.path. Afterwards it probes the default list
 * files of keys the file leaves unset. ListFileStatus probes one list file through a throwaway
 * property store, and StatusSentence turns its status into words.
 */
#include "config_check.h"

#include <cstring>

#include "props/properties2.h"
#include "props/props_load_or_null.h"
#include "zcxfw/config_keys.h"

namespace {

const char kFilePrefix[] = "file:";

std::string StatusSentence(int status) {
    switch (status) {
        case -125:
            return "fails the security checks (it must be a regular file owned by root, not "
                   "world-writable, not a "
                   "symbolic link, with one hard link)";
        case -2:
            return "does not exist";
        case -1:
            return "cannot be read (permission denied)";
        default:
            return std::string("cannot be read (") + propsStatusText(status) + ")";
    }
}

void CheckListFile(const std::string& key, const std::string& path, bool explicitlySet,
                   std::vector<ConfigFinding>* findings) {
    const int status = ListFileStatus(path);
    // A missing list file is reported only when the key was set in the configuration; a default
    // list file that is absent is silent.
    if (status == 0 || (status == -2 && !explicitlySet)) return;
    findings->push_back({key, status == -2 ? "missing-list" : "unsafe-list",
                         "The list file " + path + " of " + key + " " + StatusSentence(status) +
                             "; zcxsh ignores it and uses the key's default."});
}

}  // namespace

int ListFileStatus(const std::string& path) {
    Properties2Handle* store = nullptr;
    // A failure to create the store is reported as -12, which StatusSentence words through
    // propsStatusText.
    if (newProps(&store, PROPS_MODE_KEEP_REFS) != 0) return -12;
    int status = setProperty(store, "list", (kFilePrefix + path).c_str());
    // getValueList overwrites status only when setProperty succeeded, so a setProperty failure is
    // returned as it is.
    if (status == 0) getValueList(store, "list", nullptr, &status);
    deleteProps(store);
    return status;
}

std::vector<ConfigFinding> CheckConfiguration(const std::string& configPath) {
    std::vector<ConfigFinding> findings;
    int status = 0;
    Properties2Handle* props = loadConfigOrNull(configPath.c_str(), PROPS_MODE_KEEP_REFS, &status);
    if (props == nullptr) {
        findings.push_back({"", "unreadable-file",
                            "The configuration file " + configPath + " " + StatusSentence(status) +
                                "; zcxsh uses the default of every key."});
        return findings;
    }
    const ValueList* rows = getPropertyList(props, nullptr, nullptr);
    std::vector<std::string> setKeys;
    // The rows are walked from last to first.
    for (int row = valueListCount(rows) - 1; row >= 0; --row) {
        const char* name = valueListItem(rows, row, 0);
        const char* value = valueListItem(rows, row, 1);
        // Rows without a name are skipped, and a missing value reads as an empty string.
        if (name == nullptr) continue;
        const std::string text = value != nullptr ? value : "";
        const ConfigKey* key = FindConfigKey(name);
        if (key == nullptr) {
            const ConfigKey* nearest = NearestConfigKey(name);
            findings.push_back(
                {name, "unknown-key",
                 std::string("The key ") + name + " is not one zcxsh reads" +
                     (nearest != nullptr ? std::string("; did you mean ") + nearest->name + "?"
                                         : ".")});
            continue;
        }
        // Keys the file sets are recorded, so the default pass below skips them.
        setKeys.push_back(key->name);
        std::string expected;
        if (!ValueReadsAs(key->type, text, &expected)) {
            findings.push_back({name, "bad-value",
                                std::string("The value \"") + text + "\" of " + name +
                                    " does not read as " + ConfigKeyTypeName(key->type) +
                                    " (expected " + expected +
                                    "); zcxsh would not use it as meant."});
        }
        if (key->type == ConfigKeyType::List &&
            text.compare(0, strlen(kFilePrefix), kFilePrefix) == 0)
            CheckListFile(name, text.substr(strlen(kFilePrefix)), true, &findings);
        // This key's value is a path by itself, with no "file:" prefix.
        if (strcmp(key->name, "rk.apu.file.path") == 0 && !text.empty())
            CheckListFile(name, text, true, &findings);
    }
    // List files zcxsh reads by default are checked too, when they are there.
    for (const ConfigKey& key : ConfigKeys()) {
        bool set = false;
        for (const std::string& name : setKeys) set = set || name == key.name;
        // Family keys are left out of the default pass.
        if (set || key.family) continue;
        const std::string text = key.defaultText;
        if (key.type == ConfigKeyType::List &&
            text.compare(0, strlen(kFilePrefix), kFilePrefix) == 0)
            CheckListFile(key.name, text.substr(strlen(kFilePrefix)), false, &findings);
        if (strcmp(key.name, "rk.apu.file.path") == 0)
            CheckListFile(key.name, text, false, &findings);
    }
    deleteProps(props);
    return findings;
}
