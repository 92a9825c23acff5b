// Fixtures of the backend's unit tests: a private directory, a session record with its own
// configuration and a log file at TRACE, and the data messages cxd-dev captured, decoded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cxd_dev_runner.h"
#include "lrpc2be.h"

namespace betest {

// A temporary directory removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Gives gSession a configuration, a TRACE log file and a user; puts the old record back.
class SessionSetup {
public:
    explicit SessionSetup(const std::string& config, const std::string& user = "alice",
                          int auditLevel = 2);
    ~SessionSetup();
    std::string Log() const;
    // Number of log lines holding `text`.
    int Count(const std::string& text) const;
    const ScratchDir& Dir() const { return dir_; }

private:
    ScratchDir dir_;
    std::string logPath_;
};

struct Message {
    uint32_t id = 0;
    int32_t stream = -1;    // data messages: 0 output, 1 input, 2 error
    std::string data;       // data messages
    uint64_t sequence = 0;  // data and window-size messages
    std::vector<int32_t> ints;  // the int32 fields, in order (window size, pgid, resume)
    std::string text;           // resume: terminal name
    std::vector<uint8_t> guid, token;  // resume
};

// Every captured frame decoded as far as the tests need it.
std::vector<Message> Decode(const std::vector<CapturedFrame>& frames);
// Only the data messages (id 51).
std::vector<Message> DataOnly(const std::vector<Message>& messages);

// A backend talking to `daemon`, with marker files inside `dir`.
BackendPaths PathsFor(const CxdDevRunner& daemon, const ScratchDir& dir);

double SecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace betest
