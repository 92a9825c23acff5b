// Run queues and time queues: back-pressure, merging, ordering, timed runs, interruption, the
// registry and postEvent. Time is injected, so the long pauses of a full queue take no time.
#include "zfw/runqueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture_sink.h"
#include "framework_thread.h"
#include "locked_sink.h"
#include "manual_clock.h"
#include "zfw/exception.h"

namespace {

using zfw::QueueItem;
using zfw::RunQueue;
using zfw::TimeQueue;
using zfwtest::eventually;
using zfwtest::LockedSink;
using zfwtest::ManualClock;
using zfwtest::OnFrameworkThread;

// Items that note their name, in run order, in a shared journal.
class Journal {
  public:
    // Workers call this from their own threads, so every access to the list takes the mutex.
    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(name);
    }
    // Returns a copy, so callers can read while workers keep adding.
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// Test item whose run() records its name. A non-empty key makes it dedupable, and merges decides
// whether a newer item with the same key folds into this one.
class Note : public zfw::QueueAble {
  public:
    Note(Journal& journal, std::string name, std::string key = "", bool merges = false)
        : journal_(journal), name_(std::move(name)), key_(std::move(key)), merges_(merges) {}
    void run() override { journal_.add(name_); }
    bool isDedupable() const override { return !key_.empty(); }
    std::string key() const override { return key_; }
    // A merge appends the newer name after "+", so "a" merged with "b" runs as "a+b". The cast
    // holds because only Notes share keys in these tests.
    bool merge(const zfw::QueueAble& newer) override {
        if (!merges_) return false;
        name_ += "+" + static_cast<const Note&>(newer).name_;
        return true;
    }
    const std::string& name() const { return name_; }

  private:
    Journal& journal_;
    std::string name_;
    std::string key_;
    bool merges_;
};

// takeAll removes every waiting item, so this both reads and empties the queue.
std::vector<std::string> waitingNames(RunQueue& queue) {
    std::vector<std::string> names;
    for (const QueueItem& item : queue.takeAll()) names.push_back(static_cast<Note&>(*item).name());
    return names;
}

class RunQueueTest : public ::testing::Test {
  protected:
    // DEBUG on log.util makes the run queue's debug records reach the sinks. TearDown resets
    // logging.
    void SetUp() override { zfwtest::configure({{"log.util", "DEBUG"}}); }
    void TearDown() override { zfwtest::configure({}); }
    Journal journal;
};

// Runs for an ordinary queue and for the logger's own queue name. With capacity 10 the first four
// posts are free. From the fifth, the half point, slowingDown turns on and each post pauses 10 ms,
// giving six such pauses for posts 5 to 10.
TEST_F(RunQueueTest, BoundedQueueSlowsAtHalfThenFailsAfterTheFullSequenceOfPauses) {
    for (const char* name : {"bounded", zfw::kLogQueueName}) {
        LockedSink sink;
        ManualClock clock;
        RunQueue queue(name, 10);
        queue.setClock(clock);
        for (int n = 1; n <= 4; ++n) queue.post(std::make_shared<Note>(journal, std::to_string(n)));
        EXPECT_TRUE(clock.pauses().empty()) << name;
        EXPECT_FALSE(queue.slowingDown()) << name;
        queue.post(std::make_shared<Note>(journal, "5"));
        EXPECT_EQ(std::vector<long>{10}, clock.pauses()) << name;
        EXPECT_TRUE(queue.slowingDown()) << name;
        for (int n = 6; n <= 10; ++n)
            queue.post(std::make_shared<Note>(journal, std::to_string(n)));
        EXPECT_EQ(std::vector<long>(6, 10), clock.pauses()) << name;

        const std::int64_t before = clock.nowMillis();
        try {
            queue.post(std::make_shared<Note>(journal, "11"));
            ADD_FAILURE() << name << ": the eleventh post was accepted";
        } catch (const zfw::BufferFullException& e) {
            EXPECT_EQ("runqueue full 10", std::string(e.what())) << name;
        }
        // The eleventh post finds the queue full and pauses 0, 10, ..., 990 ms: 100 pauses
        // totalling 10 × (0+1+…+99) = 49500 ms of injected time. It then throws and the queue
        // keeps its 10 items.
        std::vector<long> expected(6, 10);
        for (long pause = 0; pause <= 990; pause += 10) expected.push_back(pause);
        EXPECT_EQ(expected, clock.pauses()) << name;
        EXPECT_EQ(49500, clock.nowMillis() - before) << name;
        EXPECT_TRUE(queue.full()) << name;
        EXPECT_EQ(10u, queue.size()) << name;
        // The logger's own queue raises without a diagnostic record: it would be queued on it.
        const bool loggerQueue = std::string(name) == zfw::kLogQueueName;
        EXPECT_EQ(loggerQueue ? 0u : 1u,
                  sink.matching("BufferFullException runqueue full 10").size())
            << name;
    }
}

// Pauses until the queue's worker has brought it down to a third.
class DrainWaitClock : public ManualClock {
  public:
    // Each pause also blocks until slowingDown is false, so a waiting post resumes only after the
    // worker has drained the queue.
    explicit DrainWaitClock(RunQueue& queue) : queue_(queue) {}
    void pause(long milliseconds) override {
        ManualClock::pause(milliseconds);
        eventually([this] { return !queue_.slowingDown(); });
    }

  private:
    RunQueue& queue_;
};

// Nine posts fill the queue under a quiet clock, so no pauses are recorded. The draining clock is
// then installed and the tenth post blocks in a full-queue pause. Its first pause is 0 ms. Once
// the worker drains, the post goes through, one WARN about the full queue is logged, and all ten
// items run in order.
TEST_F(RunQueueTest, FullQueueRecoversOnceTheWorkerBringsItDownToAThird) {
    LockedSink sink;
    RunQueue queue("recovering", 9);
    ManualClock quiet;
    queue.setClock(quiet);
    for (int n = 1; n <= 9; ++n) queue.post(std::make_shared<Note>(journal, std::to_string(n)));
    DrainWaitClock clock(queue);
    queue.setClock(clock);

    std::atomic<bool> posted{false};
    std::thread poster([&] {
        queue.post(std::make_shared<Note>(journal, "10"));
        posted = true;
    });
    // The worker starts only after the poster is blocked on the full queue.
    ASSERT_TRUE(eventually([&] { return queue.full(); }));
    OnFrameworkThread worker([&] {
        try {
            queue.runQueue(0);
        } catch (const zfw::QueueInterrupted&) {
        }
    });
    poster.join();
    EXPECT_TRUE(posted.load());
    ASSERT_FALSE(clock.pauses().empty());
    EXPECT_EQ(0, clock.pauses()[0]);
    ASSERT_TRUE(eventually([&] { return journal.names().size() == 10; }));
    // interrupt makes runQueue end with QueueInterrupted, which the worker catches.
    queue.interrupt();
    worker.join();
    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n) expected.push_back(std::to_string(n));
    EXPECT_EQ(expected, journal.names());
    EXPECT_EQ(
        1u,
        sink.matching(
                "WARN  util.runqueue recovering queue is full.  You may need to increase the value "
                "of logger.queue.size in zandrelpq.conf.")
            .size());
    EXPECT_FALSE(queue.full());
}

// Posts made from the queue's own worker never pause or throw. Five posts into a queue of length 4
// leave five items waiting and no recorded pauses. The interrupt raised inside run() ends the loop
// after that item.
TEST_F(RunQueueTest, WorkerPostingToItsOwnQueueNeverWaits) {
    ManualClock clock;
    RunQueue queue("self", 4);
    queue.setClock(clock);
    struct Refill : zfw::QueueAble {
        RunQueue& queue;
        Journal& journal;
        Refill(RunQueue& q, Journal& j) : queue(q), journal(j) {}
        void run() override {
            for (int n = 0; n < 5; ++n)
                queue.post(std::make_shared<Note>(journal, "child" + std::to_string(n)));
            queue.interrupt();
        }
    };
    queue.post(std::make_shared<Refill>(queue, journal));
    EXPECT_TRUE(clock.pauses().empty());
    bool interrupted = false;
    OnFrameworkThread worker([&] {
        try {
            queue.runQueue(0);
        } catch (const zfw::QueueInterrupted&) {
            interrupted = true;
        }
    });
    worker.join();
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(clock.pauses().empty());
    EXPECT_EQ(5u, queue.size());
}

// Per case: the queue name, whether keyed items merge, the names expected to wait, and the number
// of removal records expected in the DEBUG log.
struct DedupCase {
    const char* queueName;
    bool merges;
    std::vector<std::string> waiting;
    std::size_t removedRecords;
};

// With merging, the newer b folds into a, in a's place. Without it, the older a is removed and b
// waits at the end. The removal is logged, except on the logger's own queue.
TEST_F(RunQueueTest, EqualKeysMergeOrTheOlderItemIsDropped) {
    const DedupCase cases[] = {
        {"jobs", true, {"a+b", "c"}, 0},
        {"jobs", false, {"c", "b"}, 1},
        {zfw::kLogQueueName, false, {"c", "b"}, 0},
    };
    for (const DedupCase& c : cases) {
        LockedSink sink;
        RunQueue queue(c.queueName, 0);
        queue.post(std::make_shared<Note>(journal, "a", "k", c.merges));
        queue.post(std::make_shared<Note>(journal, "c", "other"));
        queue.post(std::make_shared<Note>(journal, "b", "k", c.merges));
        EXPECT_EQ(c.waiting, waitingNames(queue)) << c.queueName << " merges " << c.merges;
        EXPECT_EQ(c.removedRecords,
                  sink.matching("DEBUG util.runqueue removed duplicate request k").size());
    }
    // Items that are not dedupable are all kept, whatever their keys.
    struct Plain : Note {
        using Note::Note;
        // The key is kept but deduplication is off.
        bool isDedupable() const override { return false; }
    };
    RunQueue queue("plain", 0);
    queue.post(std::make_shared<Plain>(journal, "a", "k"));
    queue.post(std::make_shared<Plain>(journal, "b", "k"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), waitingNames(queue));
}

// After shutDown, post throws EndOfFileException for both queue kinds, with the TimeQueue used
// through a RunQueue pointer. No util.except record is written.
TEST_F(RunQueueTest, ShutDownQueueRefusesPostsWithoutADiagnosticRecord) {
    LockedSink sink;
    RunQueue runQueue("closing", 0);
    TimeQueue timeQueue("closing-timed", 0);
    runQueue.shutDown();
    timeQueue.shutDown();
    for (RunQueue* queue : {&runQueue, static_cast<RunQueue*>(&timeQueue)}) {
        try {
            queue->post(std::make_shared<Note>(journal, "late"));
            ADD_FAILURE() << queue->name() << " accepted a post";
        } catch (const zfw::EndOfFileException& e) {
            EXPECT_EQ("Queue is shutting down", std::string(e.what()));
        }
    }
    EXPECT_TRUE(sink.matching("util.except").empty());
}

// For both kinds, runQueue(5) on an empty queue returns after exactly 5000 ms of injected time, so
// the wait goes through the clock rather than real time.
TEST_F(RunQueueTest, TimedRunOfAnEmptyQueueReturnsAfterItsSecondsOfInjectedTime) {
    for (bool timed : {false, true}) {
        ManualClock clock;
        std::unique_ptr<RunQueue> queue(timed ? new TimeQueue("idle-timed", 0)
                                              : new RunQueue("idle", 0));
        queue->setClock(clock);
        const std::int64_t start = clock.nowMillis();
        bool returned = false;
        OnFrameworkThread worker([&] {
            queue->runQueue(5);
            returned = true;
        });
        worker.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(5000, clock.nowMillis() - start) << (timed ? "time queue" : "run queue");
    }
}

// Called on a plain test thread rather than a framework thread, runQueue logs a warning and
// returns without running the waiting item.
TEST_F(RunQueueTest, RunQueueOutsideAFrameworkThreadRunsNothing) {
    LockedSink sink;
    RunQueue queue("orphan", 0);
    queue.post(std::make_shared<Note>(journal, "a"));
    queue.runQueue(1);
    EXPECT_TRUE(journal.names().empty());
    EXPECT_EQ(1u, queue.size());
    EXPECT_EQ(1u, sink.matching("WARN  util.runqueue Unable to retrieve thread object.").size());
}

// An IOException from an item is logged at DEBUG and the loop moves on to the next item. A
// std::runtime_error leaves runQueue, so "never" stays queued.
TEST_F(RunQueueTest, ItemFailuresOfTheFamilyAreLoggedAndOthersLeaveTheLoop) {
    LockedSink sink;
    RunQueue queue("failing", 0);
    struct Raise : zfw::QueueAble {
        bool family;
        explicit Raise(bool f) : family(f) {}
        void run() override {
            if (family) throw zfw::IOException(__FILE__, __LINE__, "disk gone");
            throw std::runtime_error("not ours");
        }
    };
    queue.post(std::make_shared<Raise>(true));
    queue.post(std::make_shared<Note>(journal, "after"));
    queue.post(std::make_shared<Raise>(false));
    queue.post(std::make_shared<Note>(journal, "never"));
    std::string left;
    OnFrameworkThread worker([&] {
        try {
            queue.runQueue(0);
        } catch (const std::runtime_error& e) {
            left = e.what();
        }
    });
    worker.join();
    EXPECT_EQ("not ours", left);
    EXPECT_EQ(std::vector<std::string>{"after"}, journal.names());
    EXPECT_EQ(1u, sink.matching("DEBUG util.runqueue unhandled exception disk gone").size());
    EXPECT_EQ(1u, queue.size());
}

// After running "a" the worker waits on an empty queue, and interrupt must wake it so join can
// return.
TEST_F(RunQueueTest, InterruptWakesTheWaitingWorker) {
    RunQueue queue("interrupted", 0);
    std::atomic<bool> interrupted{false};
    OnFrameworkThread worker([&] {
        try {
            queue.runQueue(0);
        } catch (const zfw::QueueInterrupted&) {
            interrupted = true;
        }
    });
    queue.post(std::make_shared<Note>(journal, "a"));
    ASSERT_TRUE(eventually([&] { return journal.names().size() == 1; }));
    queue.interrupt();
    worker.join();
    EXPECT_TRUE(interrupted.load());
}

class Event : public zfw::TimedEvent {
  public:
    // TimedEvent takes the name, the interval, a callback with its context pointer, a flag left
    // false, the periodic flag (set when the interval is above zero) and the due time in seconds.
    Event(Journal& journal, const std::string& name, std::int64_t due, std::int64_t interval = 0)
        : zfw::TimedEvent(name, interval, &Event::note, this, false, interval > 0, due),
          journal_(journal),
          name_(name) {}

  private:
    // The static callback casts the context pointer back to the Event that registered it.
    static void note(void* self) {
        Event* event = static_cast<Event*>(self);
        event->journal_.add(event->name_);
    }
    Journal& journal_;
    std::string name_;
};

// Due times are in seconds on the queue's clock. "c", due now, runs first, and the three due at
// now+1 run in posting order. runQueue(2) returns before "late" at now+60, which stays queued.
TEST_F(RunQueueTest, TimedEventsRunByDueTimeAndEqualTimesInPostingOrder) {
    ManualClock clock;
    TimeQueue queue("timed", 0);
    queue.setClock(clock);
    const std::int64_t now = queue.nowSeconds();
    queue.post(std::make_shared<Event>(journal, "a", now + 1));
    queue.post(std::make_shared<Event>(journal, "b", now + 1));
    queue.post(std::make_shared<Event>(journal, "c", now));
    queue.post(std::make_shared<Event>(journal, "d", now + 1));
    queue.post(std::make_shared<Event>(journal, "late", now + 60));
    OnFrameworkThread worker([&] { queue.runQueue(2); });
    worker.join();
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b", "d"}), journal.names());
    EXPECT_EQ(1u, queue.size());
}

// "tick", due at now+3 every 3 seconds, runs at +3, +6 and +9 within the 10-second run and then
// waits for +12. The one-shot events throw a std::runtime_error and a plain int. Both are logged
// at DEBUG, and neither stops the run or stays queued.
TEST_F(RunQueueTest, PeriodicEventsAreReArmedAndFailuresLogged) {
    LockedSink sink;
    ManualClock clock;
    TimeQueue queue("periodic", 0);
    queue.setClock(clock);
    const std::int64_t now = queue.nowSeconds();
    queue.post(std::make_shared<Event>(journal, "tick", now + 3, 3));
    queue.post(std::make_shared<zfw::TimedEvent>(
        "bad", 0, [](void*) { throw std::runtime_error("event broke"); }, nullptr, false, false,
        now + 1));
    queue.post(std::make_shared<zfw::TimedEvent>(
        "odd", 0, [](void*) { throw 7; }, nullptr, false, false, now + 1));
    OnFrameworkThread worker([&] { queue.runQueue(10); });
    worker.join();
    EXPECT_EQ((std::vector<std::string>{"tick", "tick", "tick"}), journal.names());
    EXPECT_EQ(1u, queue.size()) << "the periodic event waits for its next turn";
    EXPECT_EQ(1u, sink.matching("DEBUG util.runqueue unhandled exception event broke").size());
    EXPECT_EQ(
        1u, sink.matching("DEBUG util.runqueue Timequeue::runQueue: got unknown exception").size());
}

// getRunQueue takes a name, a create flag and a length. Without create, an unknown name gives
// null. A second create returns the existing queue with its first length. Asking for the same name
// as a time queue gives null.
TEST_F(RunQueueTest, RegistryCreatesFindsAndDeletesWithItsLogSequence) {
    LockedSink sink;
    EXPECT_EQ(nullptr, zfw::getRunQueue("registered", false, 0));
    std::shared_ptr<RunQueue> queue = zfw::getRunQueue("registered", true, 7);
    ASSERT_NE(nullptr, queue);
    EXPECT_EQ(7u, queue->maxLength());
    EXPECT_EQ(queue, zfw::getRunQueue("registered", true, 99));
    EXPECT_EQ(nullptr, zfw::getTimeQueue("registered", true, 0))
        << "the name belongs to a run queue";
    EXPECT_EQ(1u, sink.matching("DEBUG util.runqueue Created new RunQueue registered").size());

    // startWorker gives the queue its own worker, which runs the two posts.
    queue->startWorker();
    queue->post(std::make_shared<Note>(journal, "a"));
    queue->post(std::make_shared<Note>(journal, "b"));
    ASSERT_TRUE(eventually([&] { return journal.names().size() == 2; }));
    // The test's reference is dropped and earlier records are cleared before deletion, so only the
    // delete sequence is compared. The second delete finds nothing and logs "Not found.".
    queue.reset();
    sink.texts.clear();
    zfw::delRunQueue("registered");
    zfw::delRunQueue("registered");
    EXPECT_EQ(nullptr, zfw::getRunQueue("registered", false, 0));
    std::vector<std::string> sequence;
    // Cuts each record down to the part from "delRunQueue" on.
    for (const std::string& text : sink.matching("delRunQueue registered"))
        sequence.push_back(text.substr(text.find("delRunQueue")));
    EXPECT_EQ((std::vector<std::string>{
                  "delRunQueue registered: start. gQueues Size=1.",
                  "delRunQueue registered: Shutting down",
                  "delRunQueue registered: Removing from gQueues",
                  "delRunQueue registered: Deleting",
                  "delRunQueue registered: end. gQueues Size=0.",
                  "delRunQueue registered: start. gQueues Size=0.",
                  "delRunQueue registered: Not found.",
              }),
              sequence);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), journal.names());
}

// postEvent returns 0 while no "daemon" time queue exists and 1 once it does. The clock is
// installed before posting, so the due time is the injected now in seconds plus the interval: 40
// after the replacing post. Deleting the daemon queue makes postEvent return 0 again.
TEST_F(RunQueueTest, PostEventNeedsTheDaemonTimeQueue) {
    EXPECT_EQ(0, zfw::postEvent(
                     "housekeeping", 30, [](void*) {}, nullptr, true, true));
    std::shared_ptr<TimeQueue> daemon = zfw::getTimeQueue("daemon", true, 0);
    ASSERT_NE(nullptr, daemon);
    ManualClock clock;
    daemon->setClock(clock);
    EXPECT_EQ(0u, daemon->size());
    EXPECT_EQ(1, zfw::postEvent(
                     "housekeeping", 30, [](void*) {}, nullptr, true, true));
    // Dedupable: a second posting replaces the first.
    EXPECT_EQ(1, zfw::postEvent(
                     "housekeeping", 40, [](void*) {}, nullptr, true, true));
    std::list<QueueItem> waiting = daemon->takeAll();
    ASSERT_EQ(1u, waiting.size());
    EXPECT_EQ("housekeeping", waiting.front()->key());
    EXPECT_EQ(clock.nowMillis() / 1000 + 40, waiting.front()->dueTime());
    EXPECT_TRUE(waiting.front()->isPeriodic());
    daemon.reset();
    zfw::delRunQueue("daemon");
    EXPECT_EQ(0, zfw::postEvent(
                     "housekeeping", 30, [](void*) {}, nullptr, true, true));
}

}  // namespace
