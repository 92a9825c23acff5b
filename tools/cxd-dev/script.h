// Scripted misbehaviour of the development daemon, so tests can drive the client's error paths.
#pragma once

#include <cstdint>
#include <vector>

struct StatusRule {
    int32_t status = 0;
    long remaining = 0;  // requests still to answer with this status
    uint32_t id = 0;     // 0: any request that carries a status (201, 43, 51, 61)
};

struct DaemonScript {
    bool challenge = false;   // the first request of every connection gets an id-3 challenge
    bool decline = false;     // session starts are declined (accepted false, status 0)
    bool emptyToken = false;  // accepted session starts carry a zero-length continuation token
    bool nullToken = false;   // accepted session starts carry a null continuation token
    std::vector<StatusRule> statuses;
    long closeAfter = 0;      // the connection receiving the Nth message is closed unanswered
    long stallAt = 0;         // before answering the Nth message the daemon stops answering...
    unsigned stallSeconds = 0;  // ...for this long
    unsigned delayMs = 0;     // every reply waits this long

    // Status to answer for a request with this id (0 when no rule applies); uses up one count
    // of the rule that applies.
    int32_t TakeStatus(uint32_t id);
};
