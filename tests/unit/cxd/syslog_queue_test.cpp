// The bounded queue in front of syslog: a stuck writer costs dropped records, counted and
// reported, never a blocked caller.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "syslog_queue.h"

namespace cxd {
namespace {

std::mutex gMutex;
std::condition_variable gChanged;
bool gBlocked = true;
std::vector<std::string> gWritten;

void BlockingWriter(int, const std::string& text) {
    std::unique_lock<std::mutex> lock(gMutex);
    gChanged.wait(lock, [] { return !gBlocked; });
    gWritten.push_back(text);
    gChanged.notify_all();
}

TEST(SyslogQueue, AStuckWriterDropsAndCountsAndReportsOnceItMovesAgain) {
    {
        std::lock_guard<std::mutex> guard(gMutex);
        gBlocked = true;
        gWritten.clear();
    }
    SyslogQueue queue(3);
    queue.SetWriter(BlockingWriter);
    const auto start = std::chrono::steady_clock::now();
    int accepted = 0;
    for (int i = 0; i < 100; ++i) accepted += queue.Push(0, "record " + std::to_string(i)) ? 1 : 0;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // never held
    // The writer holds one record, the queue three more.
    EXPECT_LE(accepted, 4);
    EXPECT_GE(accepted, 3);
    EXPECT_EQ(queue.Dropped(), static_cast<uint64_t>(100 - accepted));
    {
        std::lock_guard<std::mutex> guard(gMutex);
        gBlocked = false;
    }
    gChanged.notify_all();
    queue.Stop();
    std::lock_guard<std::mutex> guard(gMutex);
    ASSERT_EQ(gWritten.size(), static_cast<size_t>(accepted) + 1);
    // The accepted records in order, and one report of the drops among them.
    int next = 0, reports = 0;
    for (const std::string& line : gWritten) {
        if (line.find("syslog queue full: " + std::to_string(100 - accepted) + " records dropped") == 0) {
            ++reports;
        } else {
            EXPECT_EQ(line, "record " + std::to_string(next++));
        }
    }
    EXPECT_EQ(next, accepted);
    EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace cxd
