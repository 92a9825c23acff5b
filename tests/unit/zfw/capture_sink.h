// Collects the records that passed a logger's level instead of sending them to syslog.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zfw/log.h"
#include "zfw/properties.h"

namespace zfwtest {

class CaptureSink : public zfw::RecordSink {
public:
    CaptureSink() { zfw::Logger::setRecordSink(this); }
    ~CaptureSink() override { zfw::Logger::setRecordSink(nullptr); }
    void write(int priority, const std::string& text) override { records.emplace_back(priority, text); }

    // Records whose text contains part.
    std::vector<std::string> matching(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& record : records)
            if (record.second.find(part) != std::string::npos) found.push_back(record.second);
        return found;
    }

    std::vector<std::pair<int, std::string>> records;
};

// Reconfigures the logger tree from an in-memory configuration.
inline void configure(const std::vector<std::pair<std::string, std::string>>& settings) {
    CProperties2 props;
    for (const auto& setting : settings) props.setProperty(setting.first.c_str(), setting.second.c_str());
    zfw::Logger::reconfigure(props);
}

}  // namespace zfwtest
