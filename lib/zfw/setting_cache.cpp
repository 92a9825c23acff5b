// The process-wide settings map, the data directory and the adjoin marker.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "raise_errno.h"
#include "setting_internal.h"
#include "unique_dir.h"
#include "zfw/properties.h"
#include "zfw/setting.h"

namespace zfw {
namespace {

using SettingsMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// Both guarded by SettingsMutex. The map exists from the first read or save on.
std::unique_ptr<SettingsMap> gMap;
// Root directory for setting files; it can change only until the map exists.
std::string gDataDir = kDefaultDataDir;

SettingsMap& Map() {
    if (!gMap) gMap.reset(new SettingsMap);
    return *gMap;
}

// Compared ignoring case, so "Domain" and "HOST" count as well.
bool IsJoinIdentity(const std::string& name) {
    return strcasecmp(name.c_str(), "domain") == 0 || strcasecmp(name.c_str(), "host") == 0;
}

}  // namespace

// Recursive because saveSetting calls getSetting while already holding it.
std::recursive_mutex& SettingsMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::string dataDir() {
    std::lock_guard<std::recursive_mutex> lock(SettingsMutex());
    return gDataDir;
}

// With a directory it reads that file directly, bypassing the lock and the cache. Otherwise a
// cached value wins; a miss reads the file under gDataDir and caches the result, even an empty
// one.
std::string getSetting(const std::string& name, const std::string& directory) {
    if (!directory.empty()) return readSettingFile(settingFilePath(directory, name));
    std::lock_guard<std::recursive_mutex> lock(SettingsMutex());
    SettingsMap& map = Map();
    const auto found = map.find(name);
    if (found != map.end()) return found->second;
    const std::string value = readSettingFile(settingFilePath(gDataDir, name));
    map[name] = value;
    return value;
}

// A domain or host setting that already holds another non-empty value throws AlreadyException
// unless the adjoin marker exists; a first value or the same value passes. The cache is updated
// only after the file write succeeds.
void saveSetting(const std::string& name, const std::string& value, bool readableByAll) {
    std::lock_guard<std::recursive_mutex> lock(SettingsMutex());
    ZFW_LOG(SettingsLog(), LVL_DEBUG, "Setting %s to %s\n", name.c_str(), value.c_str());
    if (IsJoinIdentity(name) && !isAdjoinInProgress()) {
        const std::string current = getSetting(name);
        if (!current.empty() && current != value) {
            ZFW_LOG(SettingsLog(), LVL_WARN, "Rewriting setting %s is not allowed in %s",
                    name.c_str(), gDataDir.c_str());
            ZFW_THROW(AlreadyException, 0, "Rewriting setting %s is not allowed in %s",
                      name.c_str(), gDataDir.c_str());
        }
    }
    try {
        writeSettingFile(name, value, readableByAll, gDataDir);
    } catch (const Base_Exception&) {
        ZFW_LOG(SettingsLog(), LVL_WARN, "Error in writing setting %s to %s", name.c_str(),
                value.c_str());
        // The cached value may no longer match the file; the next read takes it from there.
        Map().erase(name);
        throw;
    }
    Map()[name] = value;
}

void CleanTempSettingFiles() {
    // The directory is opened before the lock is taken; unlink failures are logged and the sweep
    // goes on.
    const std::string directory = dataDir();
    UniqueDir dir(opendir(directory.c_str()));
    if (!dir)
        ZFW_THROW_ERRNO(NotFoundException, errno, "Cannot open directory %s", directory.c_str());
    std::lock_guard<std::recursive_mutex> lock(SettingsMutex());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Any name containing the marker anywhere is removed.
        if (name.find(kTempSettingMarker) == std::string::npos) continue;
        std::string path = directory;
        if (path.back() != '/') path += '/';
        path += name;
        if (unlink(path.c_str()) != 0)
            ZFW_LOG(SettingsLog(), LVL_INFO, "Cannot remove file %s (errno=%d)", path.c_str(),
                    errno);
    }
}

// Refused once the map exists, since cached values were read from the old directory.
void chgDataDir(const std::string& directory) {
    std::lock_guard<std::recursive_mutex> lock(SettingsMutex());
    if (gMap) {
        ZFW_LOG(SettingsLog(), LVL_WARN,
                "Settings Map has already been created; cannot change root of data directory.");
        ZFW_THROW(AlreadyException, 0,
                  "Settings Map has already been created; cannot change root of data directory.");
    }
    gDataDir = directory;
    ZFW_LOG(SettingsLog(), LVL_INFO, "Changed root of data directory to %s.", directory.c_str());
}

std::string adjoinMarkerPath() {
    return dataDir() + "/" + kAdjoinMarkerName;
}

// lstat, so a marker that is a symbolic link counts even when its target is missing.
bool isAdjoinInProgress() {
    struct stat info {};
    return lstat(adjoinMarkerPath().c_str(), &info) == 0;
}

bool isSettingInTransition(const std::string& name) {
    return IsJoinIdentity(name) && isAdjoinInProgress();
}

// Drops the cache and restores the default directory, so chgDataDir works again.
void resetSettingsForTesting() {
    std::lock_guard<std::recursive_mutex> lock(SettingsMutex());
    gMap.reset();
    gDataDir = kDefaultDataDir;
}

}  // namespace zfw
