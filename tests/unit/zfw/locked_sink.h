// A record sink that threads (the logger's writer included) may call at once.
#pragma once

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "zfw/log.h"

namespace zfwtest {

class LockedSink : public zfw::RecordSink {
  public:
    LockedSink() { zfw::Logger::setRecordSink(this); }
    ~LockedSink() override { zfw::Logger::setRecordSink(nullptr); }
    void write(int, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        writers.push_back(pthread_self());
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // Records whose text contains part.
    std::vector<std::string> matching(const std::string& part) {
        std::vector<std::string> found;
        for (const std::string& text : snapshot())
            if (text.find(part) != std::string::npos) found.push_back(text);
        return found;
    }

    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<pthread_t> writers;  // the thread that wrote each record
};

}  // namespace zfwtest
