// The framework logger's background writer: start and stop, the queue's capacity, order of
// records, drops of a full queue, and the writer around fork and exec.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture_sink.h"
#include "framework_thread.h"
#include "locked_sink.h"
#include "log_file_child.h"
#include "manual_clock.h"
#include "temp_dir.h"
#include "zfw/log.h"
#include "zfw/runqueue.h"
#include "zfw/thread.h"

#if defined(__SANITIZE_THREAD__)
// GCC signals ThreadSanitizer with a macro, Clang through __has_feature. The nested #if keeps
// compilers that lack __has_feature from ever evaluating it.
#define ZFW_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZFW_UNDER_TSAN 1
#endif
#endif

namespace {

using zfw::Logger;
using zfwtest::eventually;
using zfwtest::LockedSink;

#ifdef ZFW_UNDER_TSAN
// The sanitizer slows every access tenfold; the pattern matters, not the volume.
constexpr int kStressRecords = 10000;
constexpr int kForkCycles = 200;
#else
constexpr int kStressRecords = 100000;
constexpr int kForkCycles = 1000;
#endif
// Eight producers log at once in the stress test, each sending kStressRecords records.
constexpr int kStressThreads = 8;

// Builds the exact drop report the logger writes, where queueSize is the count printed after
// "runqueue full".
std::string dropText(const char* queueSize) {
    return std::string("ERROR log Warning: Zandrel logger dropping messages:(runqueue full ") +
           queueSize +
           ") Please insure syslog is running correctly or increase the value of logger.queue.size "
           "in "
           "zandrelpq.conf.";
}

// A sink whose writes of records containing "hold" wait until the gate opens, and which fails
// records containing "explode".
class GateSink : public LockedSink {
  public:
    // "explode" throws before anything is stored, so that record never lands in the sink. "hold"
    // sets holding_ and blocks the writing thread until open(), then stores normally. This lets
    // tests keep the writer stuck while the queue fills, and holding() tells them when that has
    // happened.
    void write(int priority, const std::string& text) override {
        if (text.find("explode") != std::string::npos) throw std::runtime_error("sink exploded");
        if (text.find("hold") != std::string::npos) {
            std::unique_lock<std::mutex> lock(gateMutex_);
            holding_ = true;
            opened_.wait(lock, [this] { return open_; });
        }
        LockedSink::write(priority, text);
    }
    void open() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool holding() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        return holding_;
    }

  private:
    std::mutex gateMutex_;
    std::condition_variable opened_;
    bool open_ = false;
    bool holding_ = false;
};

class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { props_ = CProperties2::instance(); }
    // Stops the writer, removes the injected clock, clears the queue size and resets levels, so
    // the next test starts from the defaults.
    void TearDown() override {
        Logger::stopThread();
        Logger::setWriterClock(nullptr);
        props_->setProperty("logger.queue.size", "");
        zfwtest::configure({});
    }
    // The queue size and levels are set before startThread because, as the capacity cases show,
    // both decide the queue it creates.
    void start(const char* queueSize, const zfwtest::Settings& levels = {}) {
        props_->setProperty("logger.queue.size", queueSize);
        zfwtest::configure(levels);
        Logger::startThread();
    }
    static std::uint32_t capacity() {
        // Looks the writer's queue up without creating it (false). The answer is 0 when no queue
        // exists.
        std::shared_ptr<zfw::RunQueue> queue = zfw::getRunQueue(zfw::kLogQueueName, false, 0);
        return queue ? queue->maxLength() : 0;
    }

    CProperties2* props_ = nullptr;
};

struct CapacityCase {
    const char* size;
    zfwtest::Settings levels;
    bool runs;
    std::uint32_t capacity;
    bool startLogged;  // the DEBUG line passes the "log" logger
};

TEST_F(LogWriterTest, QueueSizeDecidesCapacityOrDisablesTheQueue) {
    // Worked cases: an empty or non-numeric size gives 256, and "10" gives 10. DEBUG on log.log or
    // on log multiplies by four (10 → 40, 256 → 1024), and a later WARN on "log" does not undo it.
    // A size of 0 or below starts no writer and logs the "LogQueue disabled" warning instead.
    const CapacityCase cases[] = {
        {"", {}, true, 256, false},
        {"lots", {}, true, 256, false},
        {"10", {}, true, 10, false},
        {"10", {{"log.log", "DEBUG"}}, true, 40, true},
        {"", {{"log", "DEBUG"}}, true, 1024, true},
        {"10", {{"log.log", "DEBUG"}, {"log", "WARN"}}, true, 40, true},
        {"0", {}, false, 0, false},
        {"-3", {{"log.log", "DEBUG"}}, false, 0, false},
    };
    for (const CapacityCase& c : cases) {
        LockedSink sink;
        // The writer adds exactly one zfw::Thread object while it runs, and the stop removes it
        // again.
        const int threadsBefore = zfw::Thread::objectCount();
        start(c.size, c.levels);
        EXPECT_EQ(c.runs, Logger::threadRunning()) << c.size;
        EXPECT_EQ(c.capacity, capacity()) << c.size;
        EXPECT_EQ(threadsBefore + (c.runs ? 1 : 0), zfw::Thread::objectCount()) << c.size;
        EXPECT_EQ(
            c.runs ? 0u : 1u,
            sink.matching("WARN  log LogQueue disabled.  Recommended for debugging only.").size())
            << c.size;
        EXPECT_EQ(c.startLogged ? 1u : 0u,
                  sink.matching("DEBUG log starting background log thread").size())
            << c.size;

        ZFW_LOG(Logger::get("zcx.test"), zfw::LVL_ERROR, "probe");
        Logger::flush();
        std::vector<std::string> texts;
        std::vector<pthread_t> writers;
        {
            // Texts and writers are copied under the sink's own mutex so each text stays paired
            // with the thread that wrote it.
            std::lock_guard<std::mutex> lock(sink.mutex);
            texts = sink.texts;
            writers = sink.writers;
        }
        ASSERT_EQ(1u, sink.matching("probe").size()) << c.size;
        // Written by the writer thread when it runs, by the logging thread itself otherwise.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].find("probe") != std::string::npos) {
                EXPECT_EQ(!c.runs, pthread_equal(pthread_self(), writers[i]) != 0) << c.size;
            }
        }
        Logger::stopThread();
        EXPECT_EQ(c.startLogged ? 1u : 0u,
                  sink.matching("DEBUG log stopped background log thread").size())
            << c.size;
        EXPECT_FALSE(Logger::threadRunning());
        // Stopping also removes the writer's queue from the registry.
        EXPECT_EQ(nullptr, zfw::getRunQueue(zfw::kLogQueueName, false, 0));
        EXPECT_EQ(threadsBefore, zfw::Thread::objectCount());
    }
}

TEST_F(LogWriterTest, StopWritesQueuedRecordsBeforeLaterOnesOfTheSameThread) {
    GateSink sink;
    start("256", {{"log.log", "DEBUG"}});
    Logger& logger = Logger::get("zcx.order");
    std::atomic<bool> stopped{false};
    std::thread producer([&] {
        // The writer takes "hold" and blocks in the sink, so records 1 to 50 stay queued behind
        // it.
        ZFW_LOG(logger, zfw::LVL_WARN, "hold");
        for (int n = 1; n <= 50; ++n) ZFW_LOG(logger, zfw::LVL_WARN, "%d", n);
        // Logged while the writer stops: it must not overtake the fifty still queued.
        eventually([] { return !Logger::threadRunning(); });
        ZFW_LOG(logger, zfw::LVL_WARN, "51");
    });
    ASSERT_TRUE(eventually([&] { return sink.holding(); }));
    std::thread stopper([&] {
        // stopThread clears threadRunning at once but does not return while the queued records are
        // unwritten.
        Logger::stopThread();
        stopped = true;
    });
    ASSERT_TRUE(eventually([] { return !Logger::threadRunning(); }));
    // The stop is still waiting because "hold" remains blocked in the sink.
    EXPECT_FALSE(stopped.load());
    sink.open();
    producer.join();
    stopper.join();

    std::vector<std::string> texts = sink.matching("zcx.order");
    // 52 records: "hold", then 1 to 50, then the "51" logged during the stop, all in that order.
    ASSERT_EQ(52u, texts.size());
    EXPECT_EQ("WARN  zcx.order hold", texts[0]);
    for (int n = 1; n <= 51; ++n) EXPECT_EQ("WARN  zcx.order " + std::to_string(n), texts[n]);
    EXPECT_EQ(1u, sink.matching("DEBUG log stopped background log thread").size());
    // With the writer stopped, records are written by the calling thread itself.
    ZFW_LOG(logger, zfw::LVL_WARN, "at once");
    EXPECT_TRUE(pthread_equal(pthread_self(), sink.writers.back()));
}

// A thread that logs while the writer stops waits for the queued records; it must not hold the
// queue registry then, which the stop needs to remove the writer's queue.
TEST_F(LogWriterTest, QueueCreatedWhileTheWriterStopsDoesNotBlockTheStop) {
    GateSink sink;
    start("256", {{"log.util.runqueue", "DEBUG"}});
    // Blocks the writer in the sink so the stop below cannot finish until the gate opens.
    ZFW_LOG(Logger::get("zcx.gate"), zfw::LVL_WARN, "hold");
    ASSERT_TRUE(eventually([&] { return sink.holding(); }));
    std::atomic<bool> stopped{false};
    std::atomic<bool> created{false};
    std::thread stopper([&] {
        Logger::stopThread();
        stopped = true;
    });
    ASSERT_TRUE(eventually([] { return !Logger::threadRunning(); }));
    // Creates a new queue while the stop is in progress; both threads must finish once the gate
    // opens.
    std::thread creator([&] {
        zfw::getRunQueue("created-while-stopping", true, 0);
        created = true;
    });
    sink.open();
    const bool done = eventually([&] { return stopped.load() && created.load(); });
    if (!done) {
        // Deadlocked: leave the threads behind rather than hang the whole run.
        stopper.detach();
        creator.detach();
        FAIL() << "the stop and the queue creation wait for each other";
    }
    stopper.join();
    creator.join();
    EXPECT_EQ(
        1u,
        sink.matching("DEBUG util.runqueue Created new RunQueue created-while-stopping").size());
    // Removes the extra queue so later tests see the registry without it.
    zfw::delRunQueue("created-while-stopping");
}

TEST_F(LogWriterTest, FullQueueDropsRecordsWithTheReportAndAPause) {
    GateSink sink;
    zfwtest::ManualClock clock;
    // ManualClock records the pauses it is asked for without waiting, so the test can inspect
    // them.
    Logger::setWriterClock(&clock);
    start("4");
    Logger& logger = Logger::get("zcx.drop");
    ZFW_LOG(logger, zfw::LVL_WARN, "hold");
    ASSERT_TRUE(eventually([&] { return sink.holding(); }));
    // The writer holds "hold", leaving the queue of 4 empty. Records 1 to 4 fill it, and 5 to 10
    // are each dropped, which gives six reports.
    for (int n = 1; n <= 10; ++n) ZFW_LOG(logger, zfw::LVL_WARN, "%d", n);
    // Reports are written at once, while the writer is still held.
    std::vector<std::string> reports = sink.matching("dropping messages");
    ASSERT_EQ(6u, reports.size());
    for (const std::string& report : reports) EXPECT_EQ(dropText("4"), report);
    const std::vector<long> pauses = clock.pauses();
    int sequences = 0;
    // Each drop must show a pause of 990 followed directly by one of 10, and there must be six
    // such pairs, one per dropped record.
    for (std::size_t i = 0; i + 1 < pauses.size(); ++i)
        if (pauses[i] == 990) {
            ++sequences;
            EXPECT_EQ(10, pauses[i + 1]) << "the logging thread pauses after a drop";
        }
    EXPECT_EQ(6, sequences);

    sink.open();
    Logger::stopThread();
    EXPECT_EQ(
        (std::vector<std::string>{"WARN  zcx.drop hold", "WARN  zcx.drop 1", "WARN  zcx.drop 2",
                                  "WARN  zcx.drop 3", "WARN  zcx.drop 4"}),
        sink.matching("zcx.drop"));
    // Besides the per-record reports, the queue's own "Log queue is full" warning is logged
    // exactly once.
    EXPECT_EQ(
        1u, sink.matching(
                    "WARN  util.runqueue Log queue is full.  You may need to increase the value of "
                    "logger.queue.size in zandrelpq.conf.")
                .size());
}

// The sink throws for "explode". That record is lost, but the writer keeps running and still
// writes "after".
TEST_F(LogWriterTest, WriterOutlivesAFailingDestination) {
    GateSink sink;
    sink.open();
    start("16");
    Logger& logger = Logger::get("zcx.failing");
    ZFW_LOG(logger, zfw::LVL_WARN, "explode");
    ZFW_LOG(logger, zfw::LVL_WARN, "after");
    Logger::flush();
    EXPECT_EQ(std::vector<std::string>{"WARN  zcx.failing after"}, sink.matching("zcx.failing"));
    EXPECT_TRUE(Logger::threadRunning());
}

// Parses "<header>: WARN  zcx.stress t<thread> <n>" lines; checks every thread's numbers arrive
// once each and in order; returns how many arrived and how many drop reports there were.
struct StressOutcome {
    // arrived counts stress records found in the file, drops counts valid drop reports, and
    // otherReports with firstOtherReport catch any other line mentioning "dropping".
    long arrived = 0;
    long drops = 0;
    long otherReports = 0;
    std::string firstOtherReport;
    bool inOrder = true;
};

// Whether the line ends with the drop report for a queue found holding at least `capacity` items
// (the writer's own records skip the bound, so a full queue may hold a few more).
bool isDropReport(const std::string& line, long capacity) {
    static const std::string prefix =
        "ERROR log Warning: Zandrel logger dropping messages:(runqueue full ";
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos) return false;
    // atol reads the number after the prefix. The line qualifies when that number is at least the
    // capacity and the rest of the line is exactly dropText for it. For example, "runqueue full
    // 258" passes for capacity 256.
    const long waiting = std::atol(line.c_str() + at + prefix.size());
    return waiting >= capacity && line.substr(at) == dropText(std::to_string(waiting).c_str());
}

StressOutcome readStress(const std::string& path, const char* queueSize) {
    const long capacity = std::atol(queueSize);
    StressOutcome outcome;
    std::map<int, long> next;
    for (const std::string& line : zfwtest::readLines(path)) {
        const std::size_t at = line.find("WARN  zcx.stress t");
        if (at != std::string::npos) {
            // 18 is the length of "WARN  zcx.stress t". strtol reads the thread number and leaves
            // end at the space before the record number.
            const char* rest = line.c_str() + at + 18;
            char* end = nullptr;
            const int thread = static_cast<int>(std::strtol(rest, &end, 10));
            const long n = std::strtol(end, nullptr, 10);
            // Strictly increasing: no record twice, none out of order (dropped ones leave gaps).
            if (n < next[thread]) outcome.inOrder = false;
            next[thread] = n + 1;
            ++outcome.arrived;
        } else if (isDropReport(line, capacity)) {
            ++outcome.drops;
        } else if (line.find("dropping") != std::string::npos) {
            if (outcome.otherReports++ == 0) outcome.firstOtherReport = line;
        }
    }
    return outcome;
}

// Runs in the child process. It returns 10 when the writer did not start, and otherwise returns 0
// after all producers finish and the writer stops.
int logStress(zfw::QueueClock* clock) {
    Logger::setWriterClock(clock);
    Logger::startThread();
    if (!Logger::threadRunning()) return 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kStressThreads; ++t)
        threads.emplace_back([t] {
            Logger& logger = Logger::get("zcx.stress");
            for (int n = 0; n < kStressRecords; ++n) ZFW_LOG(logger, zfw::LVL_WARN, "t%d %d", t, n);
        });
    for (std::thread& thread : threads) thread.join();
    Logger::stopThread();
    return 0;
}

struct StressCase {
    const char* queueSize;
    bool fastPauses;  // else pauses take no time at all, so a full queue drops at once
};

TEST(LogWriterStress, EveryRecordNotReportedDroppedArrivesOnceAndInOrder) {
    // A queue of 256 with FastClock pauses, and a queue of 4 whose ManualClock pauses take no time
    // at all.
    for (const StressCase& c : {StressCase{"256", true}, StressCase{"4", false}}) {
        zfwtest::TempDir dir;
        const std::string path = dir.path() + "/stress.log";
        // The child writes to a real file with a 512 KiB buffer and is killed if it runs longer
        // than 600 seconds.
        const int status = zfwtest::inChildWithLogFile(
            path, {{"logger.queue.size", c.queueSize}, {"logger.file.flush.frequency", "512"}},
            [&c] {
                zfwtest::FastClock fast;
                zfwtest::ManualClock instant;
                return logStress(c.fastPauses ? static_cast<zfw::QueueClock*>(&fast) : &instant);
            },
            600);
        ASSERT_EQ(0, status) << "queue " << c.queueSize;
        const StressOutcome outcome = readStress(path, c.queueSize);
        EXPECT_TRUE(outcome.inOrder) << "queue " << c.queueSize;
        EXPECT_EQ(0, outcome.otherReports)
            << "queue " << c.queueSize << ": " << outcome.firstOtherReport;
        // Each report stands for one dropped record, so arrived plus drops must equal the 8 ×
        // kStressRecords records sent.
        EXPECT_EQ(long(kStressThreads) * kStressRecords, outcome.arrived + outcome.drops)
            << "queue " << c.queueSize;
        if (std::string(c.queueSize) == "4") {
            EXPECT_GT(outcome.drops, 0) << "a queue of 4 cannot keep up";
        }
        std::cout << "queue " << c.queueSize << ": " << outcome.arrived << " written, "
                  << outcome.drops << " dropped" << std::endl;
    }
}

TEST(LogWriterProcess, RecordsQueuedBeforeExecAreWrittenInOrder) {
    zfwtest::TempDir dir;
    const std::string path = dir.path() + "/exec.log";
    const int status = zfwtest::inChildWithLogFile(
        path, {{"logger.file.flush.frequency", "512"}},
        [] {
            Logger::startThread();
            if (!Logger::threadRunning()) return 10;
            // Queues 1000 records before the flush and exec.
            for (int n = 0; n < 1000; ++n) ZFW_LOG(Logger::get("zcx.exec"), zfw::LVL_WARN, "%d", n);
            // What the shell does before it becomes the real shell.
            Logger::flush();
            // /bin/true exits 0 once exec succeeds; 11 means execl returned.
            execl("/bin/true", "true", static_cast<char*>(nullptr));
            return 11;
        },
        60);
    ASSERT_EQ(0, status);
    std::vector<int> seen;
    for (const std::string& line : zfwtest::readLines(path)) {
        const std::size_t at = line.find("WARN  zcx.exec ");
        // 15 is the length of "WARN  zcx.exec ". The parsed numbers must run 0 to 999 with none
        // missing.
        if (at != std::string::npos) seen.push_back(std::atoi(line.c_str() + at + 15));
    }
    ASSERT_EQ(1000u, seen.size());
    for (int n = 0; n < 1000; ++n) EXPECT_EQ(n, seen[n]);
}

TEST(LogWriterProcess, ForkedChildrenNeverHangWhileAnotherThreadLogs) {
    zfwtest::TempDir dir;
    const std::string path = dir.path() + "/fork.log";
    const int status = zfwtest::inChildWithLogFile(
        path, {{"logger.memory.enabled", "true"}, {"logger.memory.log", "DEBUG"}},
        [] {
            Logger::startThread();
            if (!Logger::threadRunning()) return 10;
            std::atomic<bool> done{false};
            std::thread spinner([&done] {
                Logger& logger = Logger::get("zcx.spin");
                // Logs without pause, so the writer is busy whenever a fork happens.
                for (long n = 0; !done.load(); ++n) ZFW_LOG(logger, zfw::LVL_WARN, "%ld", n);
            });
            int result = 0;
            for (int cycle = 0; cycle < kForkCycles && result == 0; ++cycle) {
                // Each cycle forks a child that logs one record, flushes and leaves with _exit. A
                // child that does not finish within 30 seconds, or exits non-zero, stops the loop
                // with result 13.
                const pid_t child = fork();
                if (child < 0) {
                    result = 12;
                } else if (child == 0) {
                    ZFW_LOG(Logger::get("zcx.child"), zfw::LVL_WARN, "child %d", cycle);
                    Logger::flush();
                    _exit(0);
                } else if (zfwtest::waitBounded(child, 30) != 0) {
                    result = 13;  // hung (killed) or failed
                }
            }
            done = true;
            spinner.join();
            Logger::stopThread();
            return result;
        },
        900);
    ASSERT_EQ(0, status) << "13: a forked child hung or failed";

    std::map<int, int> children;
    long expectedSpin = 0;
    bool spinInOrder = true;
    for (const std::string& line : zfwtest::readLines(path)) {
        std::size_t at = line.find("WARN  zcx.child child ");
        // 22 is the length of "WARN  zcx.child child ", so atoi reads the cycle number.
        if (at != std::string::npos) ++children[std::atoi(line.c_str() + at + 22)];
        at = line.find("WARN  zcx.spin ");
        if (at != std::string::npos) {
            // Queued records of the parent are never written again by a child.
            if (std::atol(line.c_str() + at + 15) != expectedSpin) spinInOrder = false;
            ++expectedSpin;
        }
    }
    EXPECT_TRUE(spinInOrder);
    EXPECT_GT(expectedSpin, 0);
    // Every cycle's child record appears, and each exactly once.
    ASSERT_EQ(static_cast<std::size_t>(kForkCycles), children.size());
    for (const auto& child : children) EXPECT_EQ(1, child.second) << "child " << child.first;
}

}  // namespace
