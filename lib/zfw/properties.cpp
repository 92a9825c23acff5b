/*
 * Keeps one process-wide CProperties2, made by the first instance() call under a global recursive
 * mutex and published through an atomic pointer that current() reads without locking. load()
 * replaces the backing props store from a file and mirrors every property into name-to-value maps,
 * which lookups read under the object's own recursive mutex. Setters write through to the store
 * and the maps, drop the key's cached value list and mark the object modified. After a successful
 * load, the logger is reconfigured from this object.
 */
#include "zfw/properties.h"

#include <atomic>
#include <cstring>

#include "props/client_props.h"
#include "props/properties2.h"
#include "zfw/log.h"

namespace {

// Recursive, so a thread already holding it may enter instance() again without deadlocking.
std::recursive_mutex creationMutex;
std::atomic<CProperties2*> processObject{nullptr};

zfw::Logger& propertiesLogger() { return zfw::Logger::get("util.properties"); }

#define PROPS_LOG(level, ...) ZFW_LOG(propertiesLogger(), (level), __VA_ARGS__)

void logStatus(const char* subject, int status) {
    for (const std::string& line : propertyStatusMessages(subject, status))
        PROPS_LOG(zfw::LVL_INFO, "%s", line.c_str());
}

const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// createFlag is stored only when the object is first made, and reloadFlag matters only afterwards.
// The load status is not checked, so a failed load still returns the object, its maps empty.
CProperties2* CProperties2::instance(int createFlag, bool reloadFlag) {
    std::lock_guard<std::recursive_mutex> lock(creationMutex);
    CProperties2* object = processObject.load();
    if (object == nullptr) {
        object = new CProperties2;
        object->createFlag_ = createFlag;
        // Published before loading: the logger reconfigured by the load reads its destination
        // keys from this very object.
        processObject.store(object);
        object->load(kConfigPath, true);
    } else if (reloadFlag) {
        object->load(kConfigPath, true);
    }
    return object;
}

CProperties2* CProperties2::current() { return processObject.load(); }

CProperties2::CProperties2() = default;

CProperties2::~CProperties2() {
    if (store_ != nullptr) deleteProps(store_);
}

void CProperties2::clearMaps() {
    values_.clear();
    rawValues_.clear();
    valueLists_.clear();
    requestedLists_.clear();
}

// The old store and all maps are dropped before reading, so after a failed read the maps stay
// empty and the status is returned. From each row, column 1 goes to values_ and column 2 to
// rawValues_; rows without a name are skipped, and missing values become "".
int CProperties2::load(const char* path, bool expand) {
    int status = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        clearMaps();
        if (store_ != nullptr) deleteProps(store_);
        store_ = nullptr;
        path_ = orEmpty(path);
        expand_ = expand;
        modified_ = false;
        status = newPropsFromFile(&store_, path, expand ? PROPS_MODE_EXPAND : PROPS_MODE_KEEP_REFS);
        if (status != 0) {
            logStatus(path_.c_str(), status);
        } else {
            int listStatus = 0;
            const ValueList* all = getPropertyList(store_, nullptr, &listStatus);
            for (int row = 0; row < valueListCount(all); ++row) {
                const char* name = valueListItem(all, row, 0);
                if (name == nullptr) continue;
                values_[name] = orEmpty(valueListItem(all, row, 1));
                rawValues_[name] = orEmpty(valueListItem(all, row, 2));
            }
        }
    }
    // Outside the object's mutex: the logger takes its own locks and reads this object back.
    if (status == 0) {
        zfw::Logger::reconfigure(*this);
        dump(nullptr);
    }
    return status;
}

bool CProperties2::hasStore() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return store_ != nullptr;
}

// Answers from values_ only; a null value pointer just tests presence.
bool CProperties2::lookup(const char* key, std::string* value) const {
    if (key == nullptr) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return false;
    if (value != nullptr) *value = found->second;
    return true;
}

std::string CProperties2::getString(const char* key, const char* def) const {
    std::string value;
    return lookup(key, &value) ? value : std::string(orEmpty(def));
}

// "true", "yes" and "1" give true, and "false", "no" and "0" give false, the words in any case.
// Anything else, "on" or "01" for instance, gives def.
bool CProperties2::getBool(const char* key, bool def) const {
    std::string value;
    if (!lookup(key, &value)) return def;
    const char* text = value.c_str();
    if (strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0 || std::strcmp(text, "1") == 0)
        return true;
    if (strcasecmp(text, "false") == 0 || strcasecmp(text, "no") == 0 || std::strcmp(text, "0") == 0)
        return false;
    return def;
}

// The prefix is matched without regard to case, and a null prefix matches every name. When nothing
// matches, the result is a null pointer, not an empty set.
std::unique_ptr<PropertyNameSet> CProperties2::namesWithPrefix(const char* prefix) const {
    const std::size_t length = prefix ? std::strlen(prefix) : 0;
    std::unique_ptr<PropertyNameSet> names(new PropertyNameSet);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& entry : values_)
        if (strncasecmp(entry.first.c_str(), orEmpty(prefix), length) == 0) names->insert(entry.first);
    if (names->empty()) names.reset();
    return names;
}

// Gives -1 without a store; otherwise the library's value is returned even when its status reports
// a failure, which is logged.
long CProperties2::getTime(const char* key, char unit, long count) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (store_ == nullptr) return -1;
    int status = 0;
    const long seconds = ::getTime(store_, key, unit, count, &status);
    if (status != 0)
        logStatus(orEmpty(key), status);
    else
        PROPS_LOG(zfw::LVL_TRACE, "%s: %ld seconds", orEmpty(key), seconds);
    return seconds;
}

std::vector<std::string> CProperties2::getValueList(const char* key, const char* def) {
    if (key == nullptr) return {};
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The key is recorded as requested before any return, including cache hits and the
    // missing-store case.
    requestedLists_.insert(key);
    auto cached = valueLists_.find(key);
    if (cached != valueLists_.end()) return cached->second;
    if (store_ == nullptr) {
        PROPS_LOG(zfw::LVL_WARN,
                  "property: cproperties module is unexpectedly not initialised. Value list %s is "
                  "treated as empty.",
                  key);
        return {};
    }
    int status = 0;
    const ValueList* list = ::getValueList(store_, key, def, &status);
    if (status != 0) logStatus(key, status);

    std::vector<std::string> items;
    std::string text = std::string(key) + ": ";
    // Rows with a null item are skipped; for key "k" with items a and b, the log text reads "k:
    // (a), (b), ".
    for (int row = 0; row < valueListCount(list); ++row) {
        const char* item = valueListItem(list, row, 0);
        if (item == nullptr) continue;
        items.emplace_back(item);
        text += "(" + items.back() + "), ";
    }
    PROPS_LOG(zfw::LVL_DEBUG, "Property list %s", text.c_str());
    // Cached even when the library reported a failure, so later calls return these items until the
    // key is set again or the file is reloaded.
    valueLists_[key] = items;
    return items;
}

// Items are escaped and joined with single spaces, so {"a", "b"} becomes "a b" apart from
// escaping. The text goes to the store through both setters and into both maps, and the cached
// list is dropped so the next read parses it anew. Without a store, nothing changes.
void CProperties2::setValueList(const char* key, const std::vector<std::string>& items, int mode) {
    if (key == nullptr) return;
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) joined += ' ';
        joined += escapeValueText(item.c_str(), mode, true);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (store_ == nullptr) {
        PROPS_LOG(zfw::LVL_WARN,
                  "property: cproperties module is unexpectedly not initialised. Value list %s (%s) "
                  "may not be set correctly.",
                  key, joined.c_str());
        return;
    }
    ::setProperty(store_, key, joined.c_str());
    ::setPropertyInternal(store_, key, joined.c_str());
    values_[key] = joined;
    rawValues_[key] = joined;
    valueLists_.erase(key);
    modified_ = true;
}

void CProperties2::setProperty(const char* key, const char* value) {
    if (key == nullptr || *key == '\0') return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Unlike setValueList, the maps change even without a store, so getString sees the value
    // although nothing can be saved.
    if (store_ != nullptr) ::setProperty(store_, key, orEmpty(value));
    values_[key] = orEmpty(value);
    rawValues_[key] = orEmpty(value);
    valueLists_.erase(key);
    modified_ = true;
}

int CProperties2::saveProperty(const char* path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (store_ == nullptr) {
        PROPS_LOG(zfw::LVL_ERROR, "SaveProperty call without initialising CProperties2");
        return -22;
    }
    return ::saveProperty(store_, path);
}

bool CProperties2::modified() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return modified_;
}

void CProperties2::dump(std::FILE* stream) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // With a stream, each pair is printed as key=value; with null, each pair goes to the logger at
    // debug level instead.
    if (stream != nullptr) std::fprintf(stream, "Properties dump\n");
    for (const auto& entry : values_) {
        if (stream != nullptr)
            std::fprintf(stream, "%s=%s\n", entry.first.c_str(), entry.second.c_str());
        else
            PROPS_LOG(zfw::LVL_DEBUG, "property: %s=%s", entry.first.c_str(), entry.second.c_str());
    }
}

void CProperties2::dumpToTerminal() const {
    // The e in the mode is the glibc flag for close-on-exec; if the terminal cannot be opened,
    // nothing is printed.
    std::FILE* tty = std::fopen("/dev/tty", "we");
    if (tty == nullptr) return;
    dump(tty);
    std::fclose(tty);
}
