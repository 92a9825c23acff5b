// The process-wide configuration object: the main configuration file loaded with variable
// expansion, name maps for prefix queries and dumps, and cached value lists.
#pragma once

#include <strings.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct Properties2Handle;

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

using PropertyNameSet = std::set<std::string, CaseInsensitiveLess>;

class CProperties2 {
public:
    static constexpr const char* kConfigPath = "/etc/zandrelcx/zandrelcx.conf";

    // The process-wide object, created and loaded from kConfigPath on first use; reloadFlag
    // loads that file again. createFlag is only remembered.
    static CProperties2* instance(int createFlag = 0, bool reloadFlag = false);
    // The process-wide object when it exists already (no creation, no load); null otherwise.
    static CProperties2* current();

    // An object of its own with no store (for private configurations and tests).
    CProperties2();
    ~CProperties2();
    CProperties2(const CProperties2&) = delete;
    CProperties2& operator=(const CProperties2&) = delete;

    // Replaces every map and the store with the file's content; reconfigures the framework
    // logger on success. Returns the store status (0 on success).
    int load(const char* path, bool expand);
    bool hasStore() const;

    // Name lookups in the name-to-value map (names compared without regard to case).
    bool lookup(const char* key, std::string* value) const;
    std::string getString(const char* key, const char* def) const;
    // "true"/"yes"/"1" and "false"/"no"/"0" in any case; anything else gives def.
    bool getBool(const char* key, bool def) const;
    // Names beginning with prefix (any case); null when none.
    std::unique_ptr<PropertyNameSet> namesWithPrefix(const char* prefix) const;

    // Seconds from the store; -1 without a store.
    long getTime(const char* key, char unit, long count);
    // The key's value list (default text def when the key is absent); cached until the next load.
    std::vector<std::string> getValueList(const char* key, const char* def);
    // Stores the items, each escaped for storage, as the key's value and raw value.
    void setValueList(const char* key, const std::vector<std::string>& items, int mode);
    // Adds or replaces a value (for private configurations built in memory).
    void setProperty(const char* key, const char* value);
    // Writes changed properties back into path (null: kConfigPath); -22 without a store.
    int saveProperty(const char* path);
    bool modified() const;

    // "Properties dump" and «name=value» lines to stream; with a null stream each property is
    // logged instead. dumpToTerminal writes to "/dev/tty".
    void dump(std::FILE* stream) const;
    void dumpToTerminal() const;

private:
    void clearMaps();

    mutable std::recursive_mutex mutex_;
    Properties2Handle* store_ = nullptr;
    std::map<std::string, std::string, CaseInsensitiveLess> values_;
    std::map<std::string, std::string, CaseInsensitiveLess> rawValues_;
    std::map<std::string, std::vector<std::string>, CaseInsensitiveLess> valueLists_;
    PropertyNameSet requestedLists_;
    std::string path_;
    bool expand_ = false;
    bool modified_ = false;
    int createFlag_ = 0;
};
