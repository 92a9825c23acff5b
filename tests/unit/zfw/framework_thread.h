// Runs a test body on a zfw::Thread, and waits for conditions other threads bring about.
#pragma once

#include <sched.h>
#include <time.h>

#include <functional>
#include <string>
#include <utility>

#include "zfw/thread.h"

namespace zfwtest {

class OnFrameworkThread {
  public:
    explicit OnFrameworkThread(std::function<void()> body, const std::string& name = "test")
        : body_(std::move(body)) {
        thread_.start(name, &OnFrameworkThread::main, this);
    }
    ~OnFrameworkThread() { thread_.join(); }
    zfw::Thread& thread() { return thread_; }
    void* join() { return thread_.join(); }

  private:
    static void* main(void* self) {
        static_cast<OnFrameworkThread*>(self)->body_();
        return nullptr;
    }
    std::function<void()> body_;
    zfw::Thread thread_;
};

// Polls until condition holds; false when it did not within the (generous) bound.
inline bool eventually(const std::function<bool()>& condition, int seconds = 30) {
    struct timespec start {
    }, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (condition()) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > seconds) return false;
        struct timespec step {
            0, 1000000
        };
        nanosleep(&step, nullptr);
    }
}

}  // namespace zfwtest
