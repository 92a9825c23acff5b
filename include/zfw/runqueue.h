// Named work queues, each drained by one worker thread: RunQueue runs items in posting order,
// TimeQueue runs timed events when they fall due. Bounded queues push back on their posters.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "zfw/mutex.h"
#include "zfw/thread.h"

namespace zfw {

// A unit of work held by a queue.
class QueueAble {
  public:
    virtual ~QueueAble() = default;
    virtual void run() = 0;
    // A dedupable item replaces (or merges into) the first waiting item with the same key.
    virtual bool isDedupable() const { return false; }
    virtual std::string key() const { return std::string(); }
    // Seconds since the epoch when the item falls due (time queues).
    virtual std::int64_t dueTime() const { return 0; }
    virtual bool isPeriodic() const { return false; }
    // Makes a periodic item due again counted from now (seconds since the epoch).
    virtual void reschedule(std::int64_t /*now*/) {}
    // Takes the data of a newer equal item; true when nothing more needs queueing.
    virtual bool merge(const QueueAble& /*newer*/) { return false; }
};

using QueueItem = std::shared_ptr<QueueAble>;

// Time as the queues see it. Tests replace it so that back-pressure pauses and timed waits run
// in no time; everything else uses realQueueClock().
class QueueClock {
  public:
    virtual ~QueueClock() = default;
    // Milliseconds since the epoch.
    virtual std::int64_t nowMillis() = 0;
    // A poster's back-pressure pause.
    virtual void pause(long milliseconds) = 0;
    // Waits on mutex (held by the caller) until woken or until the deadline in milliseconds since
    // the epoch; false when the deadline came first.
    virtual bool waitUntil(Mutex& mutex, std::int64_t deadlineMillis) = 0;
};

QueueClock& realQueueClock();

// Name of the framework logger's own queue.
constexpr const char* kLogQueueName = "Log";

class RunQueue {
  public:
    // maxLength 0: unbounded. The queue named "Log" is the logger's own: it raises without
    // diagnostic records (they would be queued on it) and its worker runs at a raised priority.
    RunQueue(const std::string& name, std::uint32_t maxLength);
    virtual ~RunQueue();
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;

    // Adds an item. Raises zfw::EndOfFileException once the queue is shutting down and
    // zfw::BufferFullException when a bounded queue stayed full through every pause.
    virtual void post(QueueItem item);
    // The worker loop, on a zfw::Thread: runs items until the seconds passed (0: until
    // interrupted, which raises zfw::QueueInterrupted).
    virtual void runQueue(long seconds);
    // Starts a zfw::Thread that runs the worker loop until the queue shuts down.
    void startWorker();
    virtual void interrupt();
    // Refuses further posts and makes the worker leave.
    void shutDown();

    const std::string& name() const { return name_; }
    std::uint32_t maxLength() const { return maxLength_; }
    std::size_t size() const;
    bool slowingDown() const;
    bool full() const;
    bool shuttingDown() const;
    bool isLoggerQueue() const { return loggerQueue_; }
    // Replaces the clock (before the queue is used).
    void setClock(QueueClock& clock) { clock_ = &clock; }
    QueueClock& clock() const { return *clock_; }
    std::int64_t nowSeconds() const { return clock_->nowMillis() / 1000; }

    // Takes every waiting item off the list (for draining by a stopping owner).
    std::list<QueueItem> takeAll();

    // Around fork: the queue's mutex is held by the forking thread, so no thread that vanishes in
    // the child holds it. In the child the queue has fresh locks, no items (the parent runs them)
    // and no worker.
    void lockForFork() { mutex_.lock(); }
    void unlockAfterFork() { mutex_.unlock(); }
    void forgetInChild();

  protected:
    // Under the mutex: merges item into an equal waiting one (true: nothing to queue), or drops
    // the older equal item and names its key in removedKey (logged once the mutex is released).
    virtual bool doDeDup(const QueueItem& item, std::string* removedKey);
    // The DEBUG line of a dropped duplicate (none for the logger's own queue).
    void logRemoved(const std::string& key) const;
    bool callerIsWorker() const;
    [[noreturn]] void raiseInterrupted();

    std::string name_;
    std::list<QueueItem> items_;
    mutable Mutex mutex_;
    bool interrupted_ = false;
    bool shuttingDown_ = false;
    std::uint32_t maxLength_;
    bool loggerQueue_;
    bool slowDown_ = false;
    bool full_ = false;
    std::unique_ptr<Thread> worker_;
    std::atomic<pthread_t> workerId_{0};
    QueueClock* clock_;

  private:
    static void* workerMain(void* queue);
};

class TimeQueue : public RunQueue {
  public:
    TimeQueue(const std::string& name, std::uint32_t maxLength) : RunQueue(name, maxLength) {}
    // Inserts by due time; equal due times keep their posting order.
    void post(QueueItem item) override;
    // Runs due events, re-posting periodic ones, until the seconds passed.
    void runQueue(long seconds) override;
};

// A routine run by a time queue at its due time, once or every interval seconds.
class TimedEvent : public QueueAble {
  public:
    using Routine = void (*)(void*);
    TimedEvent(const std::string& name, std::int64_t intervalSeconds, Routine routine,
               void* argument, bool dedupable, bool periodic, std::int64_t dueTime);
    void run() override { routine_(argument_); }
    bool isDedupable() const override { return dedupable_; }
    std::string key() const override { return name_; }
    std::int64_t dueTime() const override { return dueTime_; }
    bool isPeriodic() const override { return periodic_; }
    void reschedule(std::int64_t now) override { dueTime_ = now + interval_; }

  private:
    std::string name_;
    std::int64_t interval_;
    Routine routine_;
    void* argument_;
    bool dedupable_;
    bool periodic_;
    std::int64_t dueTime_;
};

// The process-wide registry. Null when the queue does not exist and create is false; an
// existing queue keeps its maximum length.
std::shared_ptr<RunQueue> getRunQueue(const std::string& name, bool create,
                                      std::uint32_t maxLength);
std::shared_ptr<TimeQueue> getTimeQueue(const std::string& name, bool create,
                                        std::uint32_t maxLength);
// Shuts the queue down, removes it from the registry and releases it.
void delRunQueue(const std::string& name);
// Posts a TimedEvent due in intervalSeconds on the time queue "daemon": 1, or 0 when that queue
// does not exist.
int postEvent(const std::string& name, std::int64_t intervalSeconds, TimedEvent::Routine routine,
              void* argument, bool dedupable, bool periodic);

// Around fork: the registry's mutex and those of every queue but the logger's (which the
// logger takes after its own locks).
void lockQueuesForFork();
void unlockQueuesAfterFork();
void resetQueuesInChild();

}  // namespace zfw
