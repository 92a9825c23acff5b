// Reconfiguration of logger levels, memory levels, facilities and show-more flags.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "logger_tree.h"
#include "zfw/circular_buffer.h"
#include "zfw/log.h"
#include "zfw/log_destination.h"
#include "zfw/properties.h"

namespace zfw {
namespace {

// Each key is both the root setting and the prefix of per-logger keys, e.g.
// "logger.facility.<name>".
constexpr const char* kMemoryKey = "logger.memory.log";
constexpr const char* kFacilityKey = "logger.facility";
constexpr const char* kShowMoreKey = "logger.showmore";
// Keeps the byte count of "logger.memory.bufsize" from overflowing (1 GiB).
constexpr long kMaxBufferKiB = 1L << 20;

// Configuration problems are reported through the logger named "log", tagged with this call site.
#define CONFIG_LOG(level, ...) Logger::get("log").log((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

// Calls apply(key, loggerName, value) for every key "<prefix>.<name>"; an empty name is
// reported with emptyNameFormat.
template <typename Apply>
void forEachNamedKey(const CProperties2& props, const std::string& prefix,
                     const char* emptyNameFormat, Apply apply) {
    // The dot keeps prefix "log" from matching keys such as "logger.destination".
    const std::string dotted = prefix + ".";
    std::unique_ptr<PropertyNameSet> names = props.namesWithPrefix(dotted.c_str());
    // With no set there are no named keys, and the root setting applied by the caller stands
    // alone.
    if (!names) return;
    for (const std::string& key : *names) {
        // Example: key "log.net.tcp" with prefix "log." gives logger name "net.tcp".
        const std::string loggerName = key.substr(dotted.size());
        // Only a key equal to the dotted prefix itself, such as "log.", has an empty name.
        if (loggerName.empty()) {
            CONFIG_LOG(LVL_WARN, emptyNameFormat, key.c_str());
            continue;
        }
        // The logger's own logger keeps its fixed settings.
        if (loggerName == kFixedLoggerName) continue;
        // A missing value reads as an empty string; for levels levelFromName turns it into INFO,
        // while for facilities it is rejected.
        apply(key, Logger::get(loggerName), props.getString(key.c_str(), ""));
    }
}

void configureLevels(const CProperties2& props) {
    // An absent "log" defaults to INFO, and a present but empty value also becomes INFO through
    // levelFromName.
    const std::string rootValue = props.getString("log", "INFO");
    int level = levelFromName(rootValue.c_str());
    if (level < 0) {
        CONFIG_LOG(LVL_WARN, "Illegal value for property 'log': '%s'. Using 'INFO'.", rootValue.c_str());
        level = LVL_INFO;
    }
    Logger::get("").setLevel(level);

    forEachNamedKey(props, "log", "Illegal log name: '%s'",
                    [](const std::string& key, Logger& logger, const std::string& value) {
                        // A rejected name leaves the logger as resetAll left it.
                        const int named = levelFromName(value.c_str());
                        if (named < 0)
                            CONFIG_LOG(LVL_WARN, "Illegal log level. Property: '%s', value: '%s'",
                                       key.c_str(), value.c_str());
                        else
                            logger.setLevel(named);
                    });
}

// A memory level for a key's value; DISABLED would hide everything from the buffer.
int memoryLevelFor(const std::string& key, const std::string& value) {
    const int level = levelFromName(value.c_str());
    if (level < 0) {
        CONFIG_LOG(LVL_WARN, "Illegal log level. Property: '%s', value: '%s'", key.c_str(), value.c_str());
        // kInherited is returned for a bad name; the root case replaces it with INFO.
        return kInherited;
    }
    if (level == LVL_DISABLED) {
        CONFIG_LOG(LVL_WARN, "Circular buffer log level cannot be NONE. Using 'INFO'.");
        return LVL_INFO;
    }
    return level;
}

void configureMemory(const CProperties2& props) {
    const int rootLevel = memoryLevelFor(kMemoryKey, props.getString(kMemoryKey, "INFO"));
    // The root has nothing to inherit from, so an illegal root value falls back to INFO.
    Logger::get("").setMemoryLevel(rootLevel == kInherited ? LVL_INFO : rootLevel);
    forEachNamedKey(props, kMemoryKey, "Illegal log.memory name: '%s'",
                    [](const std::string& key, Logger& logger, const std::string& value) {
                        // Named loggers may receive kInherited here.
                        logger.setMemoryLevel(memoryLevelFor(key, value));
                    });

    CircularBuffer& buffer = CircularBuffer::instance();
    const std::string enabled = props.getString("logger.memory.enabled", "false");
    // Only the exact strings "true", "yes" and "1" enable the buffer, so "TRUE" disables it;
    // returning here ignores bufsize.
    if (enabled != "true" && enabled != "yes" && enabled != "1") {
        buffer.setEnabled(false);
        return;
    }
    // atol gives 0 for text that is not a number; the floor then raises it to 10, i.e. 10240
    // bytes.
    long kibibytes = std::atol(props.getString("logger.memory.bufsize", "128").c_str());
    if (kibibytes < 10) kibibytes = 10;
    // The cap is 1048576 KiB, which makes 1073741824 bytes.
    if (kibibytes > kMaxBufferKiB) kibibytes = kMaxBufferKiB;
    switch (buffer.init(static_cast<std::size_t>(kibibytes) * 1024)) {
        case CircularBuffer::CREATED:
            CONFIG_LOG(LVL_INFO, "CircularBuffer.init() - initalized and enabled");
            break;
        case CircularBuffer::ALREADY_INITIALIZED:
            CONFIG_LOG(LVL_INFO, "CircularBuffer.init() - already initialized");
            break;
        case CircularBuffer::NO_MEMORY:
            // Running out of memory is not logged here; the active() check below reports it.
            break;  // reported below as not enabled
    }
    // Enabling is requested even after NO_MEMORY, and active() decides which message follows.
    buffer.setEnabled(true);
    if (buffer.active())
        CONFIG_LOG(LVL_INFO, "circular buffer has been enabled\n");
    else
        CONFIG_LOG(LVL_WARN, "circular buffer is not enabled\n");
}

void configureFacilities(const CProperties2& props) {
    const std::string rootValue = props.getString(kFacilityKey, "auth");
    int facility = facilityFromName(rootValue.c_str());
    if (facility < 0) {
        CONFIG_LOG(LVL_WARN, "Illegal value facility name: '%s' for '%s'. Using '%s'.",
                   rootValue.c_str(), kFacilityKey, "auth");
        // A bad root facility falls back to the value of "auth".
        facility = facilityFromName("auth");
    }
    Logger::get("").setFacility(facility);
    forEachNamedKey(props, kFacilityKey, "Illegal facility name: '%s'",
                    [](const std::string& key, Logger& logger, const std::string& value) {
                        const int named = facilityFromName(value.c_str());
                        if (named < 0)
                            CONFIG_LOG(LVL_WARN, "Illegal log facility. Property: '%s', value: '%s'",
                                       key.c_str(), value.c_str());
                        else
                            logger.setFacility(named);
                    });
}

void configureShowMore(const CProperties2& props) {
    // atoi reads text that is not a number as 0. A negative root value is clamped to 0, while a
    // negative named value becomes kInherited.
    const int rootFlags = std::atoi(props.getString(kShowMoreKey, "0").c_str());
    Logger::get("").setShowMore(rootFlags < 0 ? 0 : rootFlags);
    forEachNamedKey(props, kShowMoreKey, "Illegal log name: '%s'",
                    [](const std::string&, Logger& logger, const std::string& value) {
                        const int flags = std::atoi(value.c_str());
                        logger.setShowMore(flags < 0 ? kInherited : flags);
                    });
}

}  // namespace

void Logger::reconfigure(const CProperties2& props) {
    // The destination is forcibly set up again from the current configuration before the tree lock
    // is taken.
    LogDestination::instance().setUp(true);
    LoggerTree& tree = LoggerTree::instance();
    // The tree lock is held from the reset through all four passes, so no one sees a half-applied
    // configuration.
    std::lock_guard<std::recursive_mutex> lock(tree.mutex);
    // Settings of keys that are gone must not survive a reconfiguration.
    tree.resetAll();
    // Passes run in a fixed order: levels, memory and circular buffer, facilities, then show-more
    // flags.
    configureLevels(props);
    configureMemory(props);
    configureFacilities(props);
    configureShowMore(props);
}

void Logger::configureFromSingleProperty(const char* key, const char* value) {
    CProperties2 single;
    // Only this one key is set, so the reset in reconfigure returns every other logger setting to
    // its default; the destination still follows CProperties2::current().
    single.setProperty(key, value);
    reconfigure(single);
}

}  // namespace zfw
