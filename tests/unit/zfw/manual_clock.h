// Queue clocks for tests: time that moves only when the queue pauses or waits, and a clock whose
// pauses are a thousand times shorter than asked.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zfw/runqueue.h"

namespace zfwtest {

// Pauses advance the time at once and are recorded; a timed wait jumps to its deadline.
class ManualClock : public zfw::QueueClock {
  public:
    explicit ManualClock(std::int64_t startMillis = 1700000000000LL) : now_(startMillis) {}
    std::int64_t nowMillis() override { return now_.load(); }
    void pause(long milliseconds) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pauses_.push_back(milliseconds);
        }
        now_ += milliseconds;
        sched_yield();
    }
    bool waitUntil(zfw::Mutex&, std::int64_t deadlineMillis) override {
        if (deadlineMillis > now_.load()) now_ = deadlineMillis;
        return false;
    }
    void advance(std::int64_t milliseconds) { now_ += milliseconds; }
    std::vector<long> pauses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pauses_;
    }

  private:
    std::atomic<std::int64_t> now_;
    std::mutex mutex_;
    std::vector<long> pauses_;
};

// Real time, but a pause of n milliseconds lasts n microseconds: back-pressure keeps its shape
// while a stress test runs in seconds.
class FastClock : public zfw::QueueClock {
  public:
    std::int64_t nowMillis() override { return zfw::realQueueClock().nowMillis(); }
    void pause(long milliseconds) override {
        if (milliseconds == 0)
            sched_yield();
        else
            usleep(static_cast<useconds_t>(milliseconds));
    }
    bool waitUntil(zfw::Mutex& mutex, std::int64_t deadlineMillis) override {
        return zfw::realQueueClock().waitUntil(mutex, deadlineMillis);
    }
};

}  // namespace zfwtest
