// What `cxd list` shows of a record, and the session's streams as the other commands need them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "record_format.h"

namespace cxd {

struct SessionSummary {
    std::string id;
    std::string user;
    uint32_t uid = 0;
    std::string claimedUser;  // only when the client claimed another user
    std::string tty;
    std::string host;
    std::string term;
    uint64_t startUs = 0;
    uint64_t endUs = 0;   // 0 while the session has not ended
    uint64_t bytes = 0;   // data bytes of every stream
    int columns = 0, rows = 0;  // the first window size
    std::string state;    // "ended", "open" or "damaged"
};

// Reads a record; false with a message when it is not one.
bool ReadSummary(const std::string& path, SessionSummary* summary, std::string* error);

// Calls `onData` for every data entry in order (time in microseconds since the epoch). False
// with a message when the record cannot be read; a damaged tail ends the walk quietly after
// what could be read.
bool ForEachData(const std::string& path, const std::function<void(uint64_t timeUs, const DataEntry&)>& onData,
                 std::string* error);

}  // namespace cxd
