// Settings files: one-value "kset." files in the data directory that hold facts about the
// machine's membership (joined host name, domain, zone, zone schema). Reads are cached per
// process (names compared without regard to case); writes go through a temporary file renamed
// into place. Log lines go to the framework logger "util.settings".
#pragma once

#include <string>

namespace zfw {

constexpr const char* kDefaultDataDir = "/var/zandrelpq/";
constexpr const char* kSettingFilePrefix = "kset.";
constexpr const char* kTempSettingMarker = ".KSET.TEMP";
// Largest value a settings file may hold.
constexpr std::size_t kMaxSettingSize = 1024;
// While this marker exists in the data directory a join is under way: "domain" and "host" are in
// transition ("/var/zandrelpq//ZPQ_ADJOIN_IN_PROGRESS" by default).
constexpr const char* kAdjoinMarkerName = "ZPQ_ADJOIN_IN_PROGRESS";
// Zone GUID that goes with the auto zone.
constexpr const char* kAutoZoneName = "NULL_AUTO";
constexpr const char* kAutoZoneGuid = "00112233445566778899aabbccddeeff";

// Decodes the content of a settings file: at most kMaxSettingSize bytes, no control character
// except one newline as the very last byte (dropped). fileName is used in the messages. Raises
// zfw::IOException for an oversized content and zfw::BadDataException
// "Control character is disallowed in <file> file.".
std::string decodeSettingText(const std::string& content, const std::string& fileName);
// Reads one settings file; a missing or empty file reads as "". Raises zfw::IOException for a
// file that cannot be opened or read, and whatever decodeSettingText raises.
std::string readSettingFile(const std::string& path);

// The data directory in use ("/var/zandrelpq/" unless chgDataDir changed it).
std::string dataDir();
// The setting's value, from the cache or else from data directory + "kset." + name. A non-empty
// directory reads from there instead (and bypasses the cache).
std::string getSetting(const std::string& name, const std::string& directory = "");
// Writes the setting (an empty value removes the file) and updates the cache. "domain" and "host"
// are the join's identity: an existing value of either may only be replaced or removed while the
// adjoin marker exists; otherwise zfw::AlreadyException "Rewriting setting %s is not allowed in
// %s". Write failures are logged ("Error in writing setting %s to %s") and raised.
void saveSetting(const std::string& name, const std::string& value, bool readableByAll);
// Writes one settings file through a temporary file renamed into place, mode 0644 when
// readableByAll, else 0600; an empty value removes it. An empty directory means the data
// directory in use. The cache is not touched. A value the reader would refuse (over
// kMaxSettingSize bytes, a control character other than a final newline) raises
// zfw::IOException or zfw::BadDataException before anything is written. On failure the temporary file is removed and
// the old file stays as it was.
void writeSettingFile(const std::string& name, const std::string& value, bool readableByAll,
                      const std::string& directory = "");
// Removes leftover temporary files (names containing ".KSET.TEMP") from the data directory.
// Raises zfw::NotFoundException "Cannot open directory %s".
void CleanTempSettingFiles();
// Moves the data directory; only before the first setting is read or saved (afterwards
// zfw::AlreadyException).
void chgDataDir(const std::string& directory);

// The adjoin marker: data directory + "/" + kAdjoinMarkerName.
std::string adjoinMarkerPath();
// True while the adjoin marker exists.
bool isAdjoinInProgress();
// A setting that changes under a running join ("domain", "host") while the marker exists.
bool isSettingInTransition(const std::string& name);

struct ZoneSettings {
    std::string zoneName;  // "zonename"
    std::string schema;    // "schema"
    std::string zone;      // "zone": the zone's GUID
    std::string host;      // "host"
};
// Reads the zone facts and checks them: a missing host raises zfw::NotFoundException
// "Cannot find key sets of host.", a missing schema "Cannot find key sets of zone schema."; the
// auto zone (zone name "NULL_AUTO") must carry kAutoZoneGuid, otherwise zfw::BadDataException
// "Incorrect key sets of zone GUID for auto zone.".
ZoneSettings readZoneSettings();

// Forgets every cached setting and restores the default data directory (for tests).
void resetSettingsForTesting();

}  // namespace zfw
