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

    // Guards every change of logger settings (held through a reconfiguration).
    std::recursive_mutex mutex;
    // Guards the map only; nothing is logged while it is held, so a logger can be looked up
    // under any other lock.
    std::recursive_mutex mapMutex;
    std::map<std::string, Logger*> loggers;
    std::atomic<RecordSink*> sink{nullptr};
};

// Writes a record to the replacement sink or to the configured destination, on the calling
// thread.
void writeRecordAtOnce(int priority, const std::string& text);

}  // namespace zfw
