// Everything cxd hands to syslog goes through one bounded queue and one writer thread, so a slow
// or stuck syslog daemon never holds the loop that answers clients: when the queue is full the
// record is dropped and counted, and the writer reports the count once it can write again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace cxd {

class SyslogQueue {
public:
    // Writes records with syslog(3) under `ident` (the program does openlog once).
    explicit SyslogQueue(size_t capacity);
    ~SyslogQueue();
    SyslogQueue(const SyslogQueue&) = delete;
    SyslogQueue& operator=(const SyslogQueue&) = delete;

    void SetCapacity(size_t capacity);
    // False when the record was dropped.
    bool Push(int priority, std::string text);
    // Writes what is queued and stops the writer.
    void Stop();
    uint64_t Dropped() const;

    // The writer; replaceable so tests can stand in for syslog.
    using Writer = void (*)(int priority, const std::string& text);
    void SetWriter(Writer writer) { writer_ = writer; }

private:
    void Run();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<int, std::string>> queue_;
    size_t capacity_;
    uint64_t dropped_ = 0;
    uint64_t reported_ = 0;
    bool stopping_ = false;
    Writer writer_;
    std::thread thread_;
};

}  // namespace cxd
