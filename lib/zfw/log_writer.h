// The framework logger's background writer: one framework thread that drains the run queue
// "Log" (internal to the logger's implementation files).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "zfw/runqueue.h"
#include "zfw/thread.h"

namespace zfw {

struct ForkGuard;

class LogWriter {
  public:
    static LogWriter& instance();

    // Queues the record while the writer runs (a record the full queue refused is dropped and
    // reported). False when the caller must write it at once itself.
    bool offer(int priority, const std::string& text);
    void start();
    void stop();
    bool running() const { return state_.load() == kRunning; }
    // Returns once every record queued before the call is written.
    void drain();
    // Clock of the queue of the next start (null: the real one).
    void setClock(QueueClock* clock) { clock_ = clock; }

  private:
    friend struct ForkGuard;
    enum State { kIdle, kRunning, kStopping };
    static void* writerMain(void* self);
    bool callerIsWriterOrStopper() const;
    void reportDrop(const std::string& description);

    std::atomic<int> state_{kIdle};
    // Threads between reading kRunning and finishing their post; the queue lives until none is.
    std::atomic<int> posters_{0};
    // Start and stop, one at a time.
    std::mutex control_;
    // Threads that log while the writer stops wait here for the queued records to be written.
    std::mutex idleMutex_;
    std::condition_variable idle_;
    std::shared_ptr<RunQueue> queue_;
    RunQueue* queueForPosters_ = nullptr;
    std::unique_ptr<Thread> thread_;
    std::atomic<pthread_t> writerId_{0};
    std::atomic<pthread_t> stopperId_{0};
    QueueClock* clock_ = nullptr;
};

}  // namespace zfw
