// Shared between the settings sources: the logger, the settings mutex and file names.
#pragma once

#include <mutex>
#include <string>

#include "zfw/log.h"

namespace zfw {

Logger& SettingsLog();
// Guards the settings map, the data directory and every write.
std::recursive_mutex& SettingsMutex();
// directory + "kset." + name, with a "/" between when directory lacks one.
std::string settingFilePath(const std::string& directory, const std::string& name);

}  // namespace zfw
