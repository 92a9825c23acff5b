/*
 * Wraps a recursive pthread mutex with its own condition variable, tracking the recursion depth
 * and owner thread so that unlock and wait can refuse a caller that does not hold it. MutexGuard
 * takes the mutex with thread cancellation disabled and restores it on release. MaxWaitMutex adds
 * a count of threads waiting to lock, guarded by a separate inner_ mutex, and refuses new waiters
 * past maxWaiters_.
 */
#include "zfw/mutex.h"

#include <errno.h>

#include <exception>

#include "fork_guard.h"
#include "zfw/exception.h"
#include "zfw/thread.h"

namespace zfw {

// pthread calls return an error number instead of setting errno, so a nonzero result is thrown as
// that system error.
#define MUTEX_CALL(call)                                                         \
    do {                                                                         \
        const int mutexResult_ = (call);                                         \
        if (mutexResult_ != 0) ZFW_THROW_SYSTEM(mutexResult_, "OS call failed"); \
    } while (0)

Mutex::Mutex() {
    create();
}

void Mutex::create() {
    pthread_mutexattr_t attributes;
    MUTEX_CALL(pthread_mutexattr_init(&attributes));
    int result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (result == 0) result = pthread_mutex_init(&mutex_, &attributes);
    // The attributes are destroyed whether or not the mutex was created.
    pthread_mutexattr_destroy(&attributes);
    if (result != 0) ZFW_THROW_SYSTEM(result, "OS call failed");
    result = pthread_cond_init(&condition_, nullptr);
    if (result != 0) {
        // If the condition cannot be created, the mutex is destroyed so no half-built object
        // remains.
        pthread_mutex_destroy(&mutex_);
        ZFW_THROW_SYSTEM(result, "OS call failed");
    }
    count_ = 0;
    owner_ = 0;
}

Mutex::~Mutex() {
    // Nothing sensible can be raised from a destructor; a busy mutex is a caller's bug.
    pthread_mutex_destroy(&mutex_);
    pthread_cond_destroy(&condition_);
}

void Mutex::reinitializeInChild() {
    // The mutex is rebuilt in place with create(), without destroying the inherited state.
    noteRenewedInChild(&mutex_);
    create();
}

void Mutex::lock() {
    MUTEX_CALL(pthread_mutex_lock(&mutex_));
    // Count and owner are written only after the lock is taken, so only the holder changes them.
    ++count_;
    owner_ = pthread_self();
}

void Mutex::unlock() {
    if (!heldByCaller()) ZFW_THROW_SYSTEM(EPERM, "OS call failed");
    // The owner is cleared before the real unlock, so no other thread can see it as the owner
    // afterwards.
    if (--count_ == 0) owner_ = 0;
    MUTEX_CALL(pthread_mutex_unlock(&mutex_));
}

bool Mutex::trylock() {
    const int result = pthread_mutex_trylock(&mutex_);
    // EBUSY means the mutex is held elsewhere and gives false; any other error throws.
    if (result == EBUSY) return false;
    if (result != 0) ZFW_THROW_SYSTEM(result, "OS call failed");
    ++count_;
    owner_ = pthread_self();
    return true;
}

bool Mutex::heldByCaller() const {
    const pthread_t owner = owner_.load();
    return owner != 0 && pthread_equal(owner, pthread_self());
}

bool Mutex::wait(const struct timespec* deadline) {
    if (!heldByCaller()) ZFW_THROW_SYSTEM(EPERM, "OS call failed");
    // A condition wait releases one level of a recursive mutex only; the others are released
    // here so the thread that will signal can take the mutex.
    const std::uint32_t savedCount = count_;
    // Example: at depth 3 this unlocks twice, the condition wait releases the last level, and the
    // loop below relocks twice.
    for (std::uint32_t level = 1; level < savedCount; ++level) pthread_mutex_unlock(&mutex_);
    count_ = 0;
    owner_ = 0;
    const int result = deadline != nullptr ? pthread_cond_timedwait(&condition_, &mutex_, deadline)
                                           : pthread_cond_wait(&condition_, &mutex_);
    for (std::uint32_t level = 1; level < savedCount; ++level) pthread_mutex_lock(&mutex_);
    count_ = savedCount;
    owner_ = pthread_self();
    // After a timeout the mutex is held again at full depth, just as after a signal.
    if (result == ETIMEDOUT) return false;
    if (result != 0) ZFW_THROW_SYSTEM(result, "OS call failed");
    return true;
}

bool Mutex::waitFor(long seconds, long nanoseconds) {
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Example: 0 s and 1500000000 ns add 1 s and 500000000 ns; a sum of 1e9 ns or more carries one
    // second below.
    deadline.tv_sec += seconds + nanoseconds / 1000000000L;
    deadline.tv_nsec += nanoseconds % 1000000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return wait(&deadline);
}

void Mutex::signal() {
    // Does nothing while Thread::objectCount() is zero; broadcast has no such check.
    if (Thread::objectCount() == 0) return;
    MUTEX_CALL(pthread_cond_signal(&condition_));
}

void Mutex::broadcast() {
    MUTEX_CALL(pthread_cond_broadcast(&condition_));
}

MutexGuard::MutexGuard(Mutex& mutex) : MutexGuard(mutex, -1, -1) {}

MutexGuard::MutexGuard(Mutex& mutex, long pollSeconds, long pollNanoseconds) : mutex_(mutex) {
    // A cancellation already pending is acted on before the mutex is taken, never while held.
    pthread_testcancel();
    Thread::disableCancel(&previousCancelState_);
    try {
        if (pollSeconds < 0) {
            mutex_.lock();
        } else {
            // A poll interval of zero becomes 10 ms, i.e. 10000000 ns between tries.
            if (pollSeconds == 0 && pollNanoseconds == 0) pollNanoseconds = 10 * 1000 * 1000;
            while (!mutex_.trylock()) Thread::sleep(pollSeconds, pollNanoseconds);
        }
    } catch (...) {
        // If locking throws, cancellation is restored before rethrowing, since the destructor will
        // not run.
        if (previousCancelState_ == PTHREAD_CANCEL_ENABLE) Thread::enableCancel();
        throw;
    }
    // Set only after success, so the destructor never unlocks a mutex it did not take.
    held_ = true;
}

MutexGuard::~MutexGuard() noexcept(false) {
    if (!held_) return;
    mutex_.unlock();
    held_ = false;
    // A thread that had cancellation disabled before the guard keeps it disabled.
    if (previousCancelState_ != PTHREAD_CANCEL_ENABLE) return;
    Thread::enableCancel();
    // Cancelling from a destructor that runs during unwinding would terminate the process.
    if (std::uncaught_exceptions() == 0) pthread_testcancel();
}

bool MaxWaitMutex::countWaiter() {
    // A limit of 0 or less means no limit, and a holder locking again recursively is not counted.
    if (maxWaiters_ <= 0 || heldByCaller()) return false;
    inner_.lock();
    // At the limit the inner_ lock is released first, then TryAgainException is thrown with code
    // 11.
    if (waiting_ >= maxWaiters_) {
        inner_.unlock();
        ZFW_THROW(TryAgainException, 11,
                  "too many clients waiting for mutex (configure more threads?)");
    }
    ++waiting_;
    inner_.unlock();
    return true;
}

void MaxWaitMutex::uncountWaiter() {
    inner_.lock();
    --waiting_;
    inner_.unlock();
}

void MaxWaitMutex::lock() {
    const bool counted = countWaiter();
    try {
        Mutex::lock();
    } catch (...) {
        if (counted) uncountWaiter();
        throw;
    }
    // A waiter stops being counted once it holds the mutex, so waiting_ counts only threads still
    // trying to lock.
    if (counted) uncountWaiter();
}

bool MaxWaitMutex::trylock() {
    const bool counted = countWaiter();
    bool taken = false;
    try {
        taken = Mutex::trylock();
    } catch (...) {
        if (counted) uncountWaiter();
        throw;
    }
    if (counted) uncountWaiter();
    return taken;
}

int MaxWaitMutex::waiting() const {
    inner_.lock();
    const int count = waiting_;
    inner_.unlock();
    return count;
}

}  // namespace zfw
