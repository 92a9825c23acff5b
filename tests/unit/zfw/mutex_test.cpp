// zfw::Mutex recursion and condition waits, the guards that hold cancellation off, and
// zfw::MaxWaitMutex.
#include "zfw/mutex.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "framework_thread.h"
#include "zfw/exception.h"
#include "zfw/thread.h"

namespace {

using zfw::Mutex;
using zfwtest::eventually;
using zfwtest::OnFrameworkThread;

// The mutex is recursive, so a trylock by the owner would succeed. The probe therefore runs on a
// fresh thread, releases the mutex if it got it, and reports true only when some other thread
// holds it.
bool lockedElsewhere(Mutex& mutex) {
    bool taken = true;
    std::thread([&] {
        taken = mutex.trylock();
        if (taken) mutex.unlock();
    }).join();
    return !taken;
}

// lock and trylock by the owner nest, and depth counts the levels. Another thread stays shut out
// until the last unlock, which also resets the owner to 0.
TEST(Mutex, RecursiveWithOwnerAndDepth) {
    Mutex mutex;
    EXPECT_EQ(0u, mutex.depth());
    mutex.lock();
    EXPECT_TRUE(mutex.trylock());
    mutex.lock();
    EXPECT_EQ(3u, mutex.depth());
    EXPECT_TRUE(pthread_equal(pthread_self(), mutex.owner()));
    EXPECT_TRUE(lockedElsewhere(mutex));
    mutex.unlock();
    mutex.unlock();
    EXPECT_EQ(1u, mutex.depth());
    EXPECT_TRUE(lockedElsewhere(mutex));
    mutex.unlock();
    EXPECT_EQ(0u, mutex.depth());
    EXPECT_EQ(pthread_t(0), mutex.owner());
    EXPECT_FALSE(lockedElsewhere(mutex));
}

// Both unlock and wait without holding the mutex throw SystemException with EPERM. Its text is "OS
// call failed: " plus the strerror text, and its file names the mutex source.
TEST(Mutex, MisuseRaisesSystemExceptionWithTheErrorText) {
    Mutex mutex;
    const std::string expected = std::string("OS call failed: ") + std::strerror(EPERM);
    for (int round = 0; round < 2; ++round) {
        try {
            if (round == 0)
                mutex.unlock();
            else
                mutex.wait();
            ADD_FAILURE() << "round " << round << " did not raise";
        } catch (const zfw::SystemException& e) {
            EXPECT_EQ(expected, e.what());
            EXPECT_EQ(EPERM, e.code());
            EXPECT_NE(std::string::npos, e.file().find("mutex"));
        }
    }
}

// An absolute CLOCK_REALTIME deadline ten seconds in the past, and a short relative wait, both
// time out with false. Each relocks to the same two levels with the same owner.
TEST(Mutex, WaitWithAPastDeadlineReturnsFalseAndKeepsTheDepth) {
    Mutex mutex;
    mutex.lock();
    mutex.lock();
    struct timespec past {};
    clock_gettime(CLOCK_REALTIME, &past);
    past.tv_sec -= 10;
    EXPECT_FALSE(mutex.wait(&past));
    EXPECT_EQ(2u, mutex.depth());
    EXPECT_TRUE(pthread_equal(pthread_self(), mutex.owner()));
    EXPECT_FALSE(mutex.waitFor(0, 1000000));
    EXPECT_EQ(2u, mutex.depth());
    mutex.unlock();
    mutex.unlock();
    EXPECT_FALSE(lockedElsewhere(mutex));
}

// The waiter holds three levels when it calls wait. It runs on an OnFrameworkThread because, as
// the next test shows, signal wakes nobody while no zfw::Thread object exists.
TEST(Mutex, WaitReleasesEveryLevelAndRestoresThem) {
    Mutex mutex;
    std::atomic<bool> ready{false};
    std::atomic<bool> waiting{false};
    std::atomic<unsigned> depthAfter{0};
    std::atomic<bool> woken{false};
    OnFrameworkThread waiter([&] {
        mutex.lock();
        mutex.lock();
        mutex.lock();
        waiting = true;
        while (!ready.load()) woken = mutex.wait();
        depthAfter = mutex.depth();
        mutex.unlock();
        mutex.unlock();
        mutex.unlock();
    });
    ASSERT_TRUE(waiting.load() || eventually([&] { return waiting.load(); }));
    // Only possible once the waiter released all three levels.
    ASSERT_TRUE(eventually([&] { return mutex.trylock(); }))
        << "the waiter kept the mutex while waiting";
    ready = true;
    mutex.signal();
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(woken.load());
    EXPECT_EQ(3u, depthAfter.load());
}

// With no zfw::Thread objects alive, signal wakes nobody, so the short wait times out and returns
// false. broadcast wakes the waiter well before its longer timeout, so that wait returns true.
TEST(Mutex, SignalDoesNothingWhileNoThreadObjectExistsButBroadcastWakes) {
    ASSERT_EQ(0, zfw::Thread::objectCount());
    for (const bool broadcast : {false, true}) {
        Mutex mutex;
        std::atomic<bool> waiting{false};
        std::atomic<int> woken{-1};
        std::thread waiter([&] {
            mutex.lock();
            waiting = true;
            // Long enough that a wake-up is seen, short enough to wait out the signal case.
            woken = mutex.waitFor(broadcast ? 60 : 1, 0) ? 1 : 0;
            mutex.unlock();
        });
        ASSERT_TRUE(eventually([&] { return waiting.load(); }));
        mutex.lock();  // the waiter is inside its wait now
        if (broadcast)
            mutex.broadcast();
        else
            mutex.signal();
        mutex.unlock();
        waiter.join();
        EXPECT_EQ(broadcast ? 1 : 0, woken.load()) << (broadcast ? "broadcast" : "signal");
    }
}

// A cancel sent while the thread is inside a MutexGuard or PollingMutexGuard scope is held off
// until the guard ends. The body runs to the end, but code after the scope never runs, join
// returns PTHREAD_CANCELED, and the mutex is free.
TEST(MutexGuard, CancellationWaitsUntilTheMutexIsReleased) {
    for (const bool polling : {false, true}) {
        Mutex mutex;
        std::atomic<bool> holding{false};
        std::atomic<bool> finishedInside{false};
        std::atomic<bool> ranAfterGuard{false};
        std::atomic<bool> release{false};
        struct Context {
            Mutex* mutex;
            bool polling;
            std::atomic<bool>* holding;
            std::atomic<bool>* finishedInside;
            std::atomic<bool>* ranAfterGuard;
            std::atomic<bool>* release;
        } context{&mutex, polling, &holding, &finishedInside, &ranAfterGuard, &release};
        zfw::Thread thread;
        thread.start(
            "guarded",
            [](void* arg) -> void* {
                Context& c = *static_cast<Context*>(arg);
                // Sleeping is a cancellation point; the guard keeps it from acting.
                auto holdUntilReleased = [&c] {
                    c.holding->store(true);
                    while (!c.release->load()) zfw::Thread::sleep(0, 1000000);
                    c.finishedInside->store(true);
                };
                if (c.polling) {
                    zfw::PollingMutexGuard guard(*c.mutex, 0, 0);
                    holdUntilReleased();
                } else {
                    zfw::MutexGuard guard(*c.mutex);
                    holdUntilReleased();
                }
                c.ranAfterGuard->store(true);
                return nullptr;
            },
            &context);
        ASSERT_TRUE(eventually([&] { return holding.load(); }));
        thread.cancel();
        // release is set only after cancel, so the request is pending while the thread is still
        // sleeping inside the guard.
        release = true;
        EXPECT_EQ(PTHREAD_CANCELED, thread.join());
        EXPECT_TRUE(finishedInside.load()) << (polling ? "polling" : "blocking");
        EXPECT_FALSE(ranAfterGuard.load()) << (polling ? "polling" : "blocking");
        EXPECT_FALSE(lockedElsewhere(mutex)) << "the guard released the mutex when cancelled";
    }
}

// The main thread holds the mutex, so the polling guard cannot have succeeded yet; it takes the
// mutex only after unlock.
TEST(MutexGuard, PollingGuardTakesTheMutexOnceItIsFree) {
    Mutex mutex;
    mutex.lock();
    std::atomic<bool> taken{false};
    OnFrameworkThread poller([&] {
        zfw::PollingMutexGuard guard(mutex, 0, 2000000);
        taken = true;
    });
    EXPECT_FALSE(taken.load());
    mutex.unlock();
    poller.join();
    EXPECT_TRUE(taken.load());
}

// MaxWaitMutex(2) lets at most two non-owner threads block. The owner's relocks and trylocks are
// never counted or refused.
TEST(MaxWaitMutex, ThirdWaiterIsRefusedAtOnceAndTheOwnerIsNeverCounted) {
    zfw::MaxWaitMutex mutex(2);
    mutex.lock();
    mutex.lock();  // the owner again: not a waiter
    EXPECT_EQ(0, mutex.waiting());

    std::atomic<int> got{0};
    auto wait = [&] {
        mutex.lock();
        ++got;
        mutex.unlock();
    };
    std::thread first(wait);
    std::thread second(wait);
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 2; }));

    std::atomic<int> refusedCode{0};
    std::string refusal;
    std::thread third([&] {
        try {
            mutex.lock();
            mutex.unlock();
        } catch (const zfw::TryAgainException& e) {
            refusedCode = e.code();
            refusal = e.what();
        }
        try {
            if (mutex.trylock()) mutex.unlock();
        } catch (const zfw::TryAgainException&) {
            // Adding 100 records that trylock was refused too, so 111 means lock threw code 11 and
            // trylock threw as well, rather than returning false.
            refusedCode = refusedCode + 100;
        }
    });
    third.join();
    EXPECT_EQ(111, refusedCode.load()) << "lock and trylock are both refused";
    EXPECT_EQ("too many clients waiting for mutex (configure more threads?)", refusal);

    // Even with two waiters queued, the owner's trylock succeeds and makes three levels, and both
    // waiters get the mutex after the third unlock.
    EXPECT_TRUE(mutex.trylock()) << "the owner may always take it again";
    EXPECT_EQ(3u, mutex.depth());
    EXPECT_EQ(2, mutex.waiting());
    mutex.unlock();
    mutex.unlock();
    mutex.unlock();
    first.join();
    second.join();
    EXPECT_EQ(2, got.load());
    EXPECT_EQ(0, mutex.waiting());
}

}  // namespace
