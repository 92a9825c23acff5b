// Recursive framework mutex with a condition variable, scoped guards that keep cancellation off
// while a mutex is held, and a mutex that refuses callers when too many already wait for it.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace zfw {

class Mutex {
  public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    virtual void lock();
    virtual void unlock();
    // False when another thread holds the mutex.
    virtual bool trylock();

    // Waits on the condition; the caller must hold the mutex. Every level of recursion is released
    // during the wait and restored afterwards. With a deadline (absolute, CLOCK_REALTIME) returns
    // false when it passed first.
    bool wait(const struct timespec* deadline = nullptr);
    bool waitFor(long seconds, long nanoseconds);
    // Wakes one waiter; does nothing while no zfw::Thread object exists (nobody could wait).
    void signal();
    void broadcast();

    // Recursion depth and owner as the owner sees them (0 when free).
    std::uint32_t depth() const { return count_; }
    pthread_t owner() const { return owner_.load(); }
    bool heldByCaller() const;

    // In a forked child: the mutex and condition as new. The forking thread held the mutex
    // (fork handlers take it before the fork).
    void reinitializeInChild();

  private:
    void create();

    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    std::uint32_t count_ = 0;
    std::atomic<pthread_t> owner_{0};
};

// Holds a mutex for its scope with cancellation of the calling thread disabled, so a thread is
// never cancelled while it holds a framework mutex.
class MutexGuard {
  public:
    explicit MutexGuard(Mutex& mutex);
    ~MutexGuard() noexcept(false);
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

  protected:
    MutexGuard(Mutex& mutex, long pollSeconds, long pollNanoseconds);

  private:
    Mutex& mutex_;
    int previousCancelState_ = PTHREAD_CANCEL_ENABLE;
    bool held_ = false;
};

// As MutexGuard, but takes the mutex by polling trylock, sleeping the interval between attempts
// (10 milliseconds when both parts are 0).
class PollingMutexGuard : public MutexGuard {
  public:
    PollingMutexGuard(Mutex& mutex, long seconds, long nanoseconds)
        : MutexGuard(mutex, seconds, nanoseconds) {}
};

// A mutex that raises zfw::TryAgainException when `maxWaiters` threads already wait for it.
// The owner taking it again is never counted.
class MaxWaitMutex : public Mutex {
  public:
    explicit MaxWaitMutex(int maxWaiters) : maxWaiters_(maxWaiters) {}
    void lock() override;
    bool trylock() override;
    int waiting() const;

  private:
    bool countWaiter();
    void uncountWaiter();

    int maxWaiters_;
    mutable Mutex inner_;
    int waiting_ = 0;
};

}  // namespace zfw
