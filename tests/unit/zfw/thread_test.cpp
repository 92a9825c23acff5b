// zfw::Thread: configured stack size and scheduling, the thread's own object, join, cancel,
// sleep and priority changes.
#include "zfw/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "framework_thread.h"
#include "zfw/exception.h"
#include "zfw/properties.h"

namespace {

using zfw::Thread;
using zfwtest::CaptureSink;
using zfwtest::OnFrameworkThread;

// The process-wide configuration the thread settings are read from, cleared again afterwards.
class ThreadSettings : public ::testing::Test {
  protected:
    // DEBUG on util.thread makes the stack-size and priority messages visible to CaptureSink.
    // props_ is the process-wide property object from which thread settings are read.
    void SetUp() override {
        zfwtest::configure({{"log.util.thread", "DEBUG"}});
        props_ = CProperties2::instance();
    }
    // Empty values clear both thread settings, so later tests start threads with the system
    // defaults.
    void TearDown() override {
        set("zfw.clients.threads.stacksize", "");
        set("zfw.clients.threads.priority", "");
        zfwtest::configure({});
    }
    void set(const char* key, const char* value) { props_->setProperty(key, value); }

    // Stack size of a thread started with the current settings.
    static std::size_t startedStackSize() {
        // size stays zero if the thread's attributes cannot be read.
        std::size_t size = 0;
        // The lambda runs on the thread being measured; join makes sure size has been written
        // before it is returned.
        OnFrameworkThread thread([&size] {
            pthread_attr_t attributes;
            if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        });
        thread.join();
        return size;
    }

    CProperties2* props_ = nullptr;
};

// Zero, negative, non-numeric, partly numeric and blank values all leave the default stack. They
// produce no log record at all, not even a failure message.
TEST_F(ThreadSettings, StackSizeValuesThatAreNotAPositiveNumberSetNothingAndLogNothing) {
    const std::size_t systemDefault = startedStackSize();
    ASSERT_GT(systemDefault, 0u);
    for (const char* value : {"0", "-8388608", "lots", "12abc", " "}) {
        set("zfw.clients.threads.stacksize", value);
        CaptureSink sink;
        EXPECT_EQ(systemDefault, startedStackSize()) << value;
        EXPECT_TRUE(sink.records.empty())
            << value << ": " << (sink.records.empty() ? "" : sink.records[0].second);
    }
}

TEST_F(ThreadSettings, StackSizeIsSetOrTheFailureLogged) {
    // Far from the default in both directions: the system reuses a cached stack of a nearby size.
    const std::size_t size = 40 * 1024 * 1024;
    set("zfw.clients.threads.stacksize", std::to_string(size).c_str());
    {
        CaptureSink sink;
        // The new stack must be exactly the requested 40 MiB, with a single DEBUG record naming
        // that size.
        EXPECT_EQ(size, startedStackSize());
        ASSERT_EQ(1u, sink.records.size());
        EXPECT_EQ("DEBUG util.thread Set the pthread stack size to " + std::to_string(size),
                  sink.records[0].second);
    }
    // The default is measured again with the setting cleared, to compare against the refused
    // request below.
    const std::size_t systemDefault = [this] {
        set("zfw.clients.threads.stacksize", "");
        return startedStackSize();
    }();
    // Below the smallest stack the system accepts.
    set("zfw.clients.threads.stacksize", "100");
    CaptureSink sink;
    // A 100-byte request is refused by the system; the thread still starts with the default stack,
    // and one failure record is logged.
    EXPECT_EQ(systemDefault, startedStackSize());
    ASSERT_EQ(1u, sink.records.size());
    EXPECT_EQ("DEBUG util.thread Failed to set the thread stack size, using system default",
              sink.records[0].second);
}

// With the priority switch unset, a change request leaves SCHED_OTHER and logs nothing. With it
// set to YES, the outcome depends on whether this process may create a SCHED_FIFO thread, which
// the probe decides.
TEST_F(ThreadSettings, PrioritySwitchGivesFirstInFirstOutAndAllowsChanges) {
    struct Seen {
        int policy = -1;
        int priority = -1;
    };
    // Each observed thread optionally asks for a priority change of 5 on itself and records the
    // policy and priority it then has; the test reads seen after observe returns.
    auto observe = [](Seen* seen, bool change) {
        OnFrameworkThread thread([seen, change] {
            if (change) Thread::changePriority(*Thread::current(), 5);
            struct sched_param parameters {};
            pthread_getschedparam(pthread_self(), &seen->policy, &parameters);
            seen->priority = parameters.sched_priority;
        });
    };

    Seen off;
    {
        CaptureSink sink;
        observe(&off, true);
        EXPECT_EQ(SCHED_OTHER, off.policy);
        EXPECT_TRUE(sink.records.empty()) << "a change with the switch off is silent";
    }

    set("zfw.clients.threads.priority", "YES");
    // Whether this process may use real-time scheduling at all decides the expected outcome.
    struct sched_param probe {};
    // The probe asks for the lowest FIFO priority with explicit scheduling, so an inherited policy
    // cannot hide a permission refusal.
    probe.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    pthread_attr_setschedparam(&attributes, &probe);
    pthread_t prober;
    // Creation fails when real-time scheduling is not permitted; only a probe that was created is
    // joined.
    const bool permitted =
        pthread_create(
            &prober, &attributes, [](void*) -> void* { return nullptr; }, nullptr) == 0;
    if (permitted) pthread_join(prober, nullptr);
    pthread_attr_destroy(&attributes);

    CaptureSink sink;
    Seen on;
    observe(&on, true);
    if (permitted) {
        EXPECT_EQ(SCHED_FIFO, on.policy);
        // The change adds 5 to the FIFO minimum: with a minimum of 1 the thread ends at 6, and the
        // log record names that number.
        EXPECT_EQ(probe.sched_priority + 5, on.priority);
        ASSERT_EQ(1u, sink.records.size());
        EXPECT_EQ("DEBUG util.thread Increase thread priority to " +
                      std::to_string(probe.sched_priority + 5),
                  sink.records[0].second);
    } else {
        // Without permission the thread stays SCHED_OTHER and the failure is logged once; matching
        // is used because other records may accompany it.
        EXPECT_EQ(SCHED_OTHER, on.policy);
        EXPECT_EQ(1u,
                  sink.matching("Failed to set first-in-first-out scheduling, using system default")
                      .size());
    }
}

// current() is null outside any Thread and is the Thread object inside its own routine.
// objectCount tracks live Thread objects. join returns the routine's result and does nothing when
// called again after the thread has been joined.
TEST(Thread, OwnObjectIsCurrentOnlyInsideAndJoinTwiceDoesNothing) {
    EXPECT_EQ(nullptr, Thread::current());
    const int before = Thread::objectCount();
    Thread* seen = nullptr;
    // The variable is static so the returned pointer stays valid after the routine has returned.
    static int result = 42;
    {
        Thread thread;
        EXPECT_EQ(before + 1, Thread::objectCount());
        struct Context {
            Thread** seen;
        } context{&seen};
        thread.start(
            "worker",
            [](void* arg) -> void* {
                *static_cast<Context*>(arg)->seen = Thread::current();
                return &result;
            },
            &context);
        EXPECT_EQ(&result, thread.join());
        EXPECT_TRUE(thread.joined());
        EXPECT_EQ(&thread, seen);
        EXPECT_EQ("worker", thread.name());
        EXPECT_FALSE(thread.running());
        EXPECT_NO_THROW(thread.join());
    }
    EXPECT_EQ(before, Thread::objectCount());
    EXPECT_EQ(nullptr, Thread::current());
}

// cancel on a never-started or already stopped thread does nothing. stop ends a 600-second sleep,
// and woke stays false, so the code after the sleep never ran.
TEST(Thread, CancelOnlyWhileRunningAndStopEndsASleepingThread) {
    Thread idle;
    EXPECT_NO_THROW(idle.cancel()) << "never started: nothing to cancel";

    std::atomic<bool> woke{false};
    Thread sleeper;
    sleeper.start(
        "sleeper",
        [](void* flag) -> void* {
            Thread::sleep(600, 0);
            static_cast<std::atomic<bool>*>(flag)->store(true);
            return nullptr;
        },
        &woke);
    // stop is called only once the thread reports running, so it acts on a thread that has
    // actually started.
    ASSERT_TRUE(zfwtest::eventually([&] { return sleeper.running(); }));
    sleeper.stop();
    EXPECT_TRUE(sleeper.joined());
    EXPECT_FALSE(sleeper.running());
    EXPECT_FALSE(woke.load());
    EXPECT_NO_THROW(sleeper.cancel()) << "no longer running";
}

TEST(Thread, SleepFormsAndInterruption) {
    // Both forms return true when nothing interrupts them: 2000000 ns given as nanoseconds, and
    // the four-argument form.
    EXPECT_TRUE(Thread::sleep(0, 2000000));
    EXPECT_TRUE(Thread::sleep(0, 1, 500, 1000));

    // A no-op handler makes SIGUSR1 interrupt the sleep instead of ending the process; the
    // previous handler is restored afterwards.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    std::atomic<int> slept{-1};
    {
        OnFrameworkThread sleeper([&slept] { slept = Thread::sleep(600, 0) ? 1 : 0; });
        // Signals until the sleep is interrupted (one sent before it starts is simply handled).
        ASSERT_TRUE(zfwtest::eventually([&] {
            if (slept.load() >= 0) return true;
            pthread_kill(sleeper.thread().id(), SIGUSR1);
            return false;
        }));
    }
    sigaction(SIGUSR1, &previous, nullptr);
    // 0 means the interrupted sleep returned false.
    EXPECT_EQ(0, slept.load());
}

TEST(Thread, LongNanosecondCountsAreNormalised) {
    // 1.002 seconds given as nanoseconds only must not be refused by the system.
    struct timespec start {
    }, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_TRUE(Thread::sleep(0, 0, 0, 1002000000L));
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The monotonic elapsed time must be at least one second, so the nanoseconds beyond a full
    // second are carried into seconds rather than lost.
    EXPECT_GE(end.tv_sec - start.tv_sec + (end.tv_nsec - start.tv_nsec) / 1e9, 1.0);
}

}  // namespace
