// The registry of loggers by name (internal to the logger's implementation files).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "zfw/log.h"

namespace zfw {

class LoggerTree {
public:
    static LoggerTree& instance();
    Logger& get(const std::string& name);
    // Every logger back to its initial settings (root defaults, the fixed logger, inherit).
    void resetAll();

    // Guards the map and every change of logger settings.
    std::recursive_mutex mutex;
    std::map<std::string, Logger*> loggers;
    std::atomic<RecordSink*> sink{nullptr};
};

}  // namespace zfw
