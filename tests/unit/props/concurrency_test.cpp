// Several threads sharing one handle see consistent answers.
#include "props_test_util.h"

#include <atomic>
#include <thread>

namespace {

// Each of the 4 threads does 500 rounds against one shared handle, and every read is checked
// against a value the thread can work out on its own.
TEST(Concurrency, ThreadsQueryingOneHandle) {
    TempDir dir;
    std::string text;
    // Key number i holds i*7, so key3 holds 21 and any thread can check a read from the key number
    // alone.
    for (int i = 0; i < 50; ++i) text += "key" + std::to_string(i) + " = " + std::to_string(i * 7) + "\n";
    text += "users = alice, bob, 'carol c'\ntimeout = 3m\n";
    HandlePtr h = loadText(text, PROPS_MODE_EXPAND, dir.siteDir());
    // The list is fetched once before any thread starts, so each thread can compare pointers: the
    // test expects every later call to return this same cached object.
    const ValueList* expectedList = getValueList(h.get(), "users", nullptr, nullptr);
    ASSERT_EQ(3, valueListCount(expectedList));

    // The counter is atomic because all four threads increment it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 500; ++round) {
                // The offset of 13 per thread spreads the threads over different keys at the same
                // moment; for example, thread 2 reads key26 in round 0 and key27 in round 1.
                int i = (round + t * 13) % 50;
                std::string key = "key" + std::to_string(i);
                if (getInt(h.get(), key.c_str(), -1, nullptr) != i * 7) ++failures;
                const char* s = getProperty(h.get(), key.c_str(), nullptr);
                if (s == nullptr || std::string(s) != std::to_string(i * 7)) ++failures;
                if (getValueList(h.get(), "users", nullptr, nullptr) != expectedList) ++failures;
                if (!isStringInPropertyList(h.get(), "users", "carol c", nullptr, nullptr)) ++failures;
                // The value "3m" is expected to read back as 180 when asked for with unit 's'.
                if (getTime(h.get(), "timeout", 's', 1, nullptr) != 180) ++failures;
                // lists of undefined names built from defaults race to be cached; one object must win
                std::string other = "other" + std::to_string(round % 10);
                // With 10 names and 4 threads, each undefined name is asked for many times at
                // once, so the first build and cache of its default list races with the others.
                const ValueList* a = getValueList(h.get(), other.c_str(), "x y", nullptr);
                if (a != getValueList(h.get(), other.c_str(), "x y", nullptr) || valueListCount(a) != 2) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
}

TEST(Concurrency, ChangesWhileQuerying) {
    TempDir dir;
    HandlePtr h = loadText("counter=0\nfixed=yes\n", PROPS_MODE_EXPAND, dir.siteDir());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        // Values are written in increasing order, so a reader that sees a smaller number than
        // before has read an older value after a newer one.
        for (int i = 1; i <= 2000; ++i) setProperty(h.get(), "counter", std::to_string(i).c_str());
        stop = true;
    });
    std::thread reader([&] {
        int last = 0;
        // The reader may finish zero rounds if the writer is done first; the test still passes in
        // that case.
        while (!stop) {
            int now = getInt(h.get(), "counter", -1, nullptr);
            if (now < last) ++failures;  // values only grow
            last = now;
            // "fixed" is never written, so a false read here means a write to "counter" disturbed
            // a different entry.
            if (!getBool(h.get(), "fixed", false, nullptr)) ++failures;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(2000, getInt(h.get(), "counter", -1, nullptr));
}

}  // namespace
