/*
 * Runs posted work items in order on one worker thread per named queue, and time-ordered events on
 * TimeQueue, with every queue kept in a process-wide registry by name. Posters add items under the
 * queue mutex and signal it; the worker in runQueue pops the front item, runs it with the mutex
 * released, and retakes the mutex before looking again. A bounded queue sets slowDown_ at half its
 * length and full_ at its length, so posters pause or fail while the worker clears the flags as it
 * drains. Interrupts and shutdown set a flag that the worker turns into QueueInterrupted, and the
 * fork helpers lock, unlock or reset the registered queues around fork().
 */
#include "zfw/runqueue.h"

#include <cxxabi.h>
#include <time.h>

#include <map>

#include "zfw/exception.h"
#include "zfw/log.h"

namespace zfw {
namespace {

Logger& queueLogger() {
    return Logger::get("util.runqueue");
}

// Wall-clock timing for queues: deadlines are absolute realtime milliseconds, so waitUntil can
// hand them to Mutex::wait as an absolute timespec.
class RealQueueClock : public QueueClock {
  public:
    std::int64_t nowMillis() override {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // Seconds and nanoseconds folded into milliseconds, e.g. 12 s and 345678901 ns give 12345
        // ms.
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    void pause(long milliseconds) override {
        // An interrupted pause is simply shorter.
        Thread::sleep(milliseconds / 1000, (milliseconds % 1000) * 1000000L);
    }
    bool waitUntil(Mutex& mutex, std::int64_t deadlineMillis) override {
        struct timespec deadline {};
        deadline.tv_sec = static_cast<time_t>(deadlineMillis / 1000);
        // Splits the millisecond deadline back apart: 1234567 ms becomes 1234 s and 567000000 ns.
        deadline.tv_nsec = static_cast<long>(deadlineMillis % 1000) * 1000000L;
        return mutex.wait(&deadline);
    }
};

// Holds a queue's mutex for a scope that may release and retake it.
class Held {
  public:
    explicit Held(Mutex& mutex) : mutex_(mutex) { lock(); }
    // Unlocks only if still held, so an exception thrown after unlock() does not release the mutex
    // a second time.
    ~Held() {
        if (held_) mutex_.unlock();
    }
    void lock() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() {
        held_ = false;
        mutex_.unlock();
    }

  private:
    Mutex& mutex_;
    bool held_ = false;
};

// Queues by name; shared ownership lets a queue outlive its registry entry while a caller still
// holds it.
struct Registry {
    Mutex mutex;
    std::map<std::string, std::shared_ptr<RunQueue>> queues;
};

Registry& registry() {
    // Never destroyed: queues may be posted to while static objects are torn down.
    static Registry* instance = new Registry;
    return *instance;
}

// While a full queue is still slowing down, a poster waits up to 100 rounds of 0, 10, 20 ... 990
// ms, about 49.5 s in all, before giving up.
constexpr int kFullPauseRounds = 100;
constexpr long kFullPauseStepMillis = 10;
constexpr long kSlowPauseMillis = 10;

}  // namespace

// Shared clock that every queue starts with; like the registry it is never freed.
QueueClock& realQueueClock() {
    static RealQueueClock* clock = new RealQueueClock;
    return *clock;
}

// The queue named kLogQueueName is the logger's own, which changes how it reports problems and
// whether the fork helpers lock it.
RunQueue::RunQueue(const std::string& name, std::uint32_t maxLength)
    : name_(name),
      maxLength_(maxLength),
      loggerQueue_(name == kLogQueueName),
      clock_(&realQueueClock()) {}

// shutDown wakes the worker so it leaves workerMain; an id of 0 means no thread was started.
RunQueue::~RunQueue() {
    shutDown();
    if (worker_ && worker_->id() != 0) {
        if (pthread_equal(worker_->id(), pthread_self()))
            worker_->detach();  // deleted by its own worker: the thread ends after this item
        else
            worker_->join();
    }
}

// Each accessor returns a snapshot taken under the mutex; it may be stale once returned.
std::size_t RunQueue::size() const {
    Held held(mutex_);
    return items_.size();
}

bool RunQueue::slowingDown() const {
    Held held(mutex_);
    return slowDown_;
}

bool RunQueue::full() const {
    Held held(mutex_);
    return full_;
}

bool RunQueue::shuttingDown() const {
    Held held(mutex_);
    return shuttingDown_;
}

// Reads the atomic worker id without the mutex; 0 means no worker has recorded itself yet.
bool RunQueue::callerIsWorker() const {
    const pthread_t worker = workerId_.load();
    return worker != 0 && pthread_equal(worker, pthread_self());
}

void RunQueue::raiseInterrupted() {
    // The logger's own queue leaves no diagnostic record: it would be queued on this very queue.
    throw QueueInterrupted(__FILE__, __LINE__, "QueueInterrupted", "QueueInterrupted", 0,
                           loggerQueue_ ? 0 : 1);
}

// Fails with EndOfFileException once shut down. On a bounded queue at its length, a non-worker
// poster marks it full, then while slowDown_ stays set it wakes the worker and pauses with the
// mutex released, rechecking for shutdown each round; if the queue is still at its length it
// throws BufferFullException. Otherwise the item is merged, replaces a waiting duplicate, or is
// appended.
void RunQueue::post(QueueItem item) {
    Held held(mutex_);
    if (shuttingDown_) throw EndOfFileException(__FILE__, __LINE__, "Queue is shutting down");
    const bool worker = callerIsWorker();
    // The worker never waits for itself to drain the queue.
    if (!worker && maxLength_ > 0 && items_.size() >= maxLength_) {
        full_ = true;
        for (int round = 0; round < kFullPauseRounds && slowDown_; ++round) {
            // Wakes the worker so it drains while this poster sleeps without the mutex.
            mutex_.signal();
            held.unlock();
            clock_->pause(round * kFullPauseStepMillis);
            held.lock();
            if (shuttingDown_)
                throw EndOfFileException(__FILE__, __LINE__, "Queue is shutting down");
        }
        if (items_.size() >= maxLength_) {
            const std::string message =
                formatMessage("runqueue full %ld", static_cast<long>(items_.size()));
            // Raised without the mutex: its diagnostic record may wait for the logger's writer.
            held.unlock();
            throw BufferFullException(__FILE__, __LINE__, message, "BufferFullException", 0,
                                      loggerQueue_ ? 0 : 1);
        }
    }
    std::string removed;
    if (!doDeDup(item, &removed)) {
        items_.push_back(std::move(item));
        mutex_.signal();
    }
    // Half full sets slowDown_: with maxLength 30 that is 15 items, and the worker clears it again
    // only at 10 items, since 10 * 3 <= 30.
    const bool slow = maxLength_ > 0 && items_.size() * 2 >= maxLength_;
    if (slow) slowDown_ = true;
    held.unlock();
    logRemoved(removed);
    // The pause comes after the mutex and the log record are released, so it slows only this
    // poster.
    if (slow && !worker) clock_->pause(kSlowPauseMillis);
}

void RunQueue::logRemoved(const std::string& key) const {
    if (!key.empty() && !loggerQueue_)
        ZFW_LOG(queueLogger(), LVL_DEBUG, "removed duplicate request %s", key.c_str());
}

// Looks for a waiting item with the same key: if it absorbs the new one through merge, true means
// nothing is appended; if not, the waiting item is dropped, its key reported, and false lets the
// new item go to the back. Only the first match is considered.
bool RunQueue::doDeDup(const QueueItem& item, std::string* removedKey) {
    if (!item->isDedupable()) return false;
    const std::string key = item->key();
    for (auto waiting = items_.begin(); waiting != items_.end(); ++waiting) {
        if ((*waiting)->key() != key) continue;
        if ((*waiting)->merge(*item)) return true;
        items_.erase(waiting);
        *removedKey = key;
        return false;
    }
    return false;
}

// seconds 0 runs until interrupted, with untimed waits; otherwise it returns once the deadline,
// counted from the call, has passed. Without a Thread object it only clears full_ and returns.
void RunQueue::runQueue(long seconds) {
    const std::int64_t deadline = clock_->nowMillis() + static_cast<std::int64_t>(seconds) * 1000;
    Thread* self = Thread::current();
    if (self == nullptr) {
        ZFW_LOG(queueLogger(), LVL_WARN, "Unable to retrieve thread object.");
        Held held(mutex_);
        full_ = false;
        return;
    }
    // Recorded before the loop, so posts made by running items skip the full-queue wait.
    workerId_ = pthread_self();
    if (loggerQueue_) Thread::changePriority(*self, 5);

    Held held(mutex_);
    for (;;) {
        // full_ is set by a poster that hit the limit; the warning is given once for each such
        // episode.
        if (full_) {
            full_ = false;
            // Logged without the mutex, which posters need to move on.
            held.unlock();
            ZFW_LOG(
                queueLogger(), LVL_WARN,
                "%s queue is full.  You may need to increase the value of %s in zandrelpq.conf.",
                name_.c_str(), "logger.queue.size");
            held.lock();
        }
        // Clearing slowDown_ ends the pause loop of posters waiting in post.
        if (maxLength_ > 0 && items_.size() * 3 <= maxLength_) slowDown_ = false;
        // The flag is cleared before raising, so a restarted runQueue does not raise again at
        // once.
        if (interrupted_) {
            interrupted_ = false;
            held.unlock();
            raiseInterrupted();
        }
        // Checked after interrupts, so a pending interrupt wins over a timeout.
        if (seconds != 0 && clock_->nowMillis() >= deadline) return;
        if (items_.empty()) {
            // After any wake the loop rechecks full_, interrupts and the deadline before popping.
            if (seconds == 0)
                mutex_.wait();
            else
                clock_->waitUntil(mutex_, deadline);
            continue;
        }
        QueueItem item = std::move(items_.front());
        items_.pop_front();
        // The item runs without the mutex so other posters, and the item itself, can queue more
        // work.
        held.unlock();
        try {
            item->run();
        } catch (const ZFWException& e) {
            ZFW_LOG(queueLogger(), LVL_DEBUG, "unhandled exception %s", e.what());
        }
        // The item is released before the mutex is retaken, so its destructor runs unlocked.
        item.reset();
        held.lock();
    }
}

// Restarts runQueue after each interrupt or stray std::exception; it returns only for an interrupt
// seen while shutting down, which ends the thread.
void* RunQueue::workerMain(void* object) {
    RunQueue* queue = static_cast<RunQueue*>(object);
    for (;;) {
        try {
            queue->runQueue(0);
        } catch (const QueueInterrupted&) {
            Held held(queue->mutex_);
            if (queue->shuttingDown_) return nullptr;
        } catch (const std::exception& e) {
            ZFW_LOG(queueLogger(), LVL_DEBUG, "unhandled exception %s", e.what());
        }
    }
}

// Starts at most one worker; later calls return at once.
void RunQueue::startWorker() {
    Held held(mutex_);
    if (worker_) return;
    worker_.reset(new Thread);
    worker_->start(name_, &RunQueue::workerMain, this);
}

// broadcast wakes a worker waiting for items so it sees the flag.
void RunQueue::interrupt() {
    Held held(mutex_);
    interrupted_ = true;
    mutex_.broadcast();
}

// Also raises an interrupt so the worker leaves workerMain; posts fail from here on.
void RunQueue::shutDown() {
    Held held(mutex_);
    shuttingDown_ = true;
    interrupted_ = true;
    mutex_.broadcast();
}

// Removes every waiting item in one swap and hands them to the caller unrun.
std::list<QueueItem> RunQueue::takeAll() {
    Held held(mutex_);
    std::list<QueueItem> taken;
    taken.swap(items_);
    return taken;
}

// Called in a forked child without locking; the mutex is rebuilt rather than unlocked because its
// owner may not exist in the child.
void RunQueue::forgetInChild() {
    mutex_.reinitializeInChild();
    items_.clear();
    interrupted_ = false;
    slowDown_ = false;
    full_ = false;
    // The worker did not survive the fork; its object must never join it.
    (void)worker_.release();
    workerId_ = 0;
}

// Keeps items sorted by dueTime, with ties placed after existing ones; no length limit or
// slow-down applies. The worker is signalled when the item lands at the front, which can move its
// next wake-up earlier, or at the back.
void TimeQueue::post(QueueItem item) {
    Held held(mutex_);
    if (shuttingDown_) throw EndOfFileException(__FILE__, __LINE__, "Queue is shutting down");
    std::string removed;
    if (!doDeDup(item, &removed)) {
        const std::int64_t due = item->dueTime();
        auto later = items_.begin();
        while (later != items_.end() && (*later)->dueTime() <= due) ++later;
        const bool wakes = later == items_.begin() || later == items_.end();
        items_.insert(later, std::move(item));
        if (wakes) mutex_.signal();
    }
    held.unlock();
    logRemoved(removed);
}

// Runs every event whose dueTime is not after nowSeconds(), then sleeps until the earlier of the
// front event's due time and the deadline.
void TimeQueue::runQueue(long seconds) {
    const std::int64_t deadline = clock_->nowMillis() + static_cast<std::int64_t>(seconds) * 1000;
    if (Thread::current() != nullptr) workerId_ = pthread_self();
    Held held(mutex_);
    for (;;) {
        if (interrupted_) {
            interrupted_ = false;
            held.unlock();
            raiseInterrupted();
        }
        // interrupted_ is rechecked between events so an interrupt stops a run of due events.
        while (!items_.empty() && items_.front()->dueTime() <= nowSeconds() && !interrupted_) {
            QueueItem event = std::move(items_.front());
            items_.pop_front();
            held.unlock();
            try {
                event->run();
            } catch (const abi::__forced_unwind&) {
                throw;  // thread cancellation must unwind
            } catch (const std::exception& e) {
                ZFW_LOG(queueLogger(), LVL_DEBUG, "unhandled exception %s", e.what());
            } catch (...) {
                ZFW_LOG(queueLogger(), LVL_DEBUG, "Timequeue::runQueue: got unknown exception");
            }
            // Periodic events are rescheduled from the time they finished and posted again; post
            // takes the mutex itself, which is why it is still released here. A queue that is
            // shutting down drops them quietly.
            if (event->isPeriodic()) {
                event->reschedule(nowSeconds());
                try {
                    post(event);
                } catch (const EndOfFileException&) {
                } catch (const ZFWException& e) {
                    ZFW_LOG(queueLogger(), LVL_DEBUG, "Timequeue::runQueue: (post periodic) %s",
                            e.what());
                }
            }
            event.reset();
            held.lock();
        }
        // Goes back to the top so the interrupt is raised.
        if (interrupted_) continue;
        const std::int64_t now = clock_->nowMillis();
        if (seconds != 0 && now >= deadline) return;
        std::int64_t until = seconds != 0 ? deadline : INT64_MAX;
        if (!items_.empty()) {
            // dueTime is on the scale of nowSeconds(), so it is multiplied by 1000 to compare with
            // the millisecond deadline: a due time of 100 gives 100000.
            const std::int64_t due = items_.front()->dueTime() * 1000;
            if (due < until) until = due;
        }
        // No deadline and no events: wait until a post or interrupt signals.
        if (until == INT64_MAX)
            mutex_.wait();
        else
            clock_->waitUntil(mutex_, until);
    }
}

TimedEvent::TimedEvent(const std::string& name, std::int64_t intervalSeconds, Routine routine,
                       void* argument, bool dedupable, bool periodic, std::int64_t dueTime)
    : name_(name),
      interval_(intervalSeconds),
      routine_(routine),
      argument_(argument),
      dedupable_(dedupable),
      periodic_(periodic),
      dueTime_(dueTime) {}

namespace {

// The registry's mutex is never held while logging: a thread that logs may wait for the
// logger's writer to stop, and stopping unregisters the writer's queue.
template <typename Queue>
std::shared_ptr<Queue> findOrCreate(const std::string& name, bool create, std::uint32_t maxLength,
                                    const char* createdFormat) {
    // An existing entry wins and maxLength is then ignored; if it is not a Queue the cast yields
    // null. A new queue is registered before the mutex is released, so two callers racing on one
    // name get the same queue.
    Registry& reg = registry();
    std::shared_ptr<Queue> queue;
    {
        Held held(reg.mutex);
        auto found = reg.queues.find(name);
        if (found != reg.queues.end()) return std::dynamic_pointer_cast<Queue>(found->second);
        if (!create) return nullptr;
        queue = std::make_shared<Queue>(name, maxLength);
        reg.queues.emplace(name, queue);
    }
    ZFW_LOG(queueLogger(), LVL_DEBUG, createdFormat, name.c_str());
    return queue;
}

}  // namespace

std::shared_ptr<RunQueue> getRunQueue(const std::string& name, bool create,
                                      std::uint32_t maxLength) {
    return findOrCreate<RunQueue>(name, create, maxLength, "Created new RunQueue %s");
}

std::shared_ptr<TimeQueue> getTimeQueue(const std::string& name, bool create,
                                        std::uint32_t maxLength) {
    return findOrCreate<TimeQueue>(name, create, maxLength, "Created new TimeQueue %s");
}

// Shuts the queue down and drops it from the registry under the registry mutex, then releases the
// local reference outside it; the queue is destroyed there only if no other caller still holds it.
void delRunQueue(const std::string& name) {
    Registry& reg = registry();
    std::shared_ptr<RunQueue> queue;
    unsigned long sizeBefore = 0;
    {
        Held held(reg.mutex);
        sizeBefore = reg.queues.size();
        auto found = reg.queues.find(name);
        if (found != reg.queues.end()) {
            found->second->shutDown();
            queue = std::move(found->second);
            reg.queues.erase(found);
        }
    }
    Logger& log = queueLogger();
    ZFW_LOG(log, LVL_DEBUG, "delRunQueue %s: start. gQueues Size=%lu.", name.c_str(), sizeBefore);
    if (!queue) {
        ZFW_LOG(log, LVL_DEBUG, "delRunQueue %s: Not found.", name.c_str());
        return;
    }
    ZFW_LOG(log, LVL_DEBUG, "delRunQueue %s: Shutting down", name.c_str());
    ZFW_LOG(log, LVL_DEBUG, "delRunQueue %s: Removing from gQueues", name.c_str());
    ZFW_LOG(log, LVL_DEBUG, "delRunQueue %s: Deleting", name.c_str());
    // Joining the worker may wait for an item that looks up a queue.
    queue.reset();
    unsigned long sizeAfter = 0;
    {
        Held held(reg.mutex);
        sizeAfter = reg.queues.size();
    }
    ZFW_LOG(log, LVL_DEBUG, "delRunQueue %s: end. gQueues Size=%lu.", name.c_str(), sizeAfter);
}

// Schedules a TimedEvent on the "daemon" TimeQueue, due intervalSeconds from now; returns 0
// without posting when that queue does not exist, and the post may still throw if it is shutting
// down.
int postEvent(const std::string& name, std::int64_t intervalSeconds, TimedEvent::Routine routine,
              void* argument, bool dedupable, bool periodic) {
    std::shared_ptr<TimeQueue> queue = getTimeQueue("daemon", false, 0);
    if (!queue) return 0;
    queue->post(std::make_shared<TimedEvent>(name, intervalSeconds, routine, argument, dedupable,
                                             periodic, queue->nowSeconds() + intervalSeconds));
    return 1;
}

// Taken before fork(): the registry mutex first, then each queue except the logger's;
// unlockQueuesAfterFork releases them in the opposite order.
void lockQueuesForFork() {
    Registry& reg = registry();
    reg.mutex.lock();
    for (auto& entry : reg.queues)
        if (!entry.second->isLoggerQueue()) entry.second->lockForFork();
}

void unlockQueuesAfterFork() {
    Registry& reg = registry();
    for (auto& entry : reg.queues)
        if (!entry.second->isLoggerQueue()) entry.second->unlockAfterFork();
    reg.mutex.unlock();
}

// In the child every queue, the logger's included, forgets its items and worker, and the logger's
// entry is then dropped.
void resetQueuesInChild() {
    Registry& reg = registry();
    reg.mutex.reinitializeInChild();
    for (auto& entry : reg.queues) entry.second->forgetInChild();
    // The logger starts a queue of its own again when the child asks for its writer.
    reg.queues.erase(kLogQueueName);
}

}  // namespace zfw
