/*
 * Wraps a POSIX thread in an object. start builds the thread attributes from the process
 * configuration (stack size, and optional first-in-first-out real-time scheduling), creates the
 * thread on the static entry and stores its id; join, detach, cancel, stop and changePriority then
 * act on that stored id, so start comes first. entry waits until start has stored the id, runs the
 * routine and keeps its result. A thread-local pointer lets code inside the thread find its own
 * object through current, and a process-wide counter tracks how many objects exist. The
 * cancellation and sleep calls act on the calling thread.
 */
#include "zfw/thread.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zfw/exception.h"
#include "zfw/log.h"
#include "zfw/properties.h"

namespace zfw {
namespace {

// Raised in the constructor and lowered in the destructor; objectCount reads it.
std::atomic<int> liveObjects{0};
thread_local Thread* currentThread = nullptr;

Logger& threadLogger() {
    return Logger::get("util.thread");
}

constexpr char kStackSizeKey[] = "zfw.clients.threads.stacksize";
constexpr char kPriorityKey[] = "zfw.clients.threads.priority";

// The configuration is read from the process-wide object only when the program loaded it; a
// thread start never loads the configuration file by itself.
std::string setting(const char* key) {
    std::string value;
    const CProperties2* props = CProperties2::current();
    if (props != nullptr) props->lookup(key, &value);
    return value;
}

// The configured stack size, or 0 for the system default (absent, not a decimal number, not
// above 0).
long configuredStackSize() {
    const std::string text = setting(kStackSizeKey);
    if (text.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Examples: "65536" gives 65536; "64k" leaves end at 'k' and gives 0; a value out of range
    // sets errno and gives 0; "-5" gives 0 on the next line.
    if (errno != 0 || end == text.c_str() || *end != '\0') return 0;
    return value > 0 ? value : 0;
}

bool prioritySwitchOn() {
    std::string text = setting(kPriorityKey);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Case-insensitive: "TRUE", "Yes" and "1" switch it on; any other text, or an absent key,
    // leaves it off.
    return text == "true" || text == "yes" || text == "1";
}

}  // namespace

Thread::Thread() {
    ++liveObjects;
}

// The object is joined only when a thread was started and was neither joined nor detached; a
// thread destroying its own object cannot join itself, so that case is skipped.
Thread::~Thread() {
    // The thread still reads this object until it ends.
    if (id_.load() != 0 && !joined_ && !detached_ && !pthread_equal(id_.load(), pthread_self()))
        pthread_join(id_.load(), nullptr);
    --liveObjects;
}

int Thread::objectCount() {
    return liveObjects.load();
}

Thread* Thread::current() {
    return currentThread;
}

void Thread::start(const std::string& name, Routine routine, void* argument) {
    name_ = name;
    routine_ = routine;
    argument_ = argument;

    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0) ZFW_THROW_SYSTEM(result, "OS call failed");

    const long stackSize = configuredStackSize();
    if (stackSize > 0) {
        if (pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(stackSize)) == 0)
            ZFW_LOG(threadLogger(), LVL_DEBUG, "Set the pthread stack size to %ld", stackSize);
        else
            ZFW_LOG(threadLogger(), LVL_DEBUG,
                    "Failed to set the thread stack size, using system default");
    }
    const bool realTime = prioritySwitchOn();
    if (realTime) {
        // The policy only takes effect when the thread does not inherit the creator's.
        struct sched_param parameters {};
        // The lowest FIFO priority is used; changePriority can later move it by steps.
        parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
        pthread_attr_setschedparam(&attributes, &parameters);
    }

    pthread_t id;
    result = pthread_create(&id, &attributes, &Thread::entry, this);
    // The retry happens only for a permission failure of a real-time request; inheriting the
    // creator's scheduling makes the FIFO policy in the attributes ignored.
    if (result == EPERM && realTime) {
        // Real-time scheduling needs a privilege the process may lack; the thread still runs.
        ZFW_LOG(threadLogger(), LVL_DEBUG,
                "Failed to set first-in-first-out scheduling, using system default");
        pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
        result = pthread_create(&id, &attributes, &Thread::entry, this);
    }
    pthread_attr_destroy(&attributes);
    if (result != 0) ZFW_THROW_SYSTEM(result, "OS call failed");
    // The flags are reset for this new thread, and idStored_ is set last because it is the signal
    // entry waits on before it runs the routine.
    joined_ = false;
    detached_ = false;
    id_ = id;
    idStored_ = true;
}

void* Thread::entry(void* object) {
    Thread* self = static_cast<Thread*>(object);
    // The new thread can run before pthread_create has returned to start, so it yields until start
    // has stored id_; id-based calls made from the routine then see a valid id.
    while (!self->idStored_.load()) {
        const int result = sched_yield();
        if (result != 0)
            ZFW_LOG(threadLogger(), LVL_DEBUG, "Sched_yield() return failure unexpectedly (%d). %s",
                    result, std::strerror(errno));
    }
    currentThread = self;
    self->running_ = true;
    // Also runs when the thread is cancelled (the stack is unwound).
    struct Finish {
        Thread* self;
        ~Finish() {
            currentThread = nullptr;
            self->running_ = false;
        }
    } finish{self};
    // result_ is kept so that a second join can return it without joining again.
    self->result_ = self->routine_(self->argument_);
    return self->result_;
}

void* Thread::join() {
    // A repeated join returns the stored result_ and does not call pthread_join a second time.
    if (joined_) return result_;
    void* result = nullptr;
    const int error = pthread_join(id_.load(), &result);
    if (error != 0) ZFW_THROW_SYSTEM(error, "OS call failed");
    joined_ = true;
    return result;
}

void Thread::detach() {
    const int error = pthread_detach(id_.load());
    if (error != 0) ZFW_THROW_SYSTEM(error, "OS call failed");
    detached_ = true;
}

void Thread::cancel() {
    // Nothing is cancelled when the thread is not inside entry, either not yet started there or
    // already finished.
    if (!running_.load()) return;
    const int error = pthread_cancel(id_.load());
    if (error != 0) ZFW_THROW_SYSTEM(error, "OS call failed");
}

void Thread::stop() {
    cancel();
    // join waits for the cancelled thread to unwind, and that unwinding runs Finish.
    join();
}

void Thread::disableCancel(int* previous) {
    int old = 0;
    const int error = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    if (error != 0) ZFW_THROW_SYSTEM(error, "OS call failed");
    if (previous != nullptr) *previous = old;
}

void Thread::enableCancel() {
    const int error = pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    if (error != 0) ZFW_THROW_SYSTEM(error, "OS call failed");
}

void Thread::testCancel() {
    pthread_testcancel();
}

bool Thread::sleep(long seconds, long nanoseconds) {
    // Cancellation is checked before and after, so a request pending on either side of the sleep
    // is acted on.
    pthread_testcancel();
    struct timespec span {};
    // Whole seconds in nanoseconds are carried over: sleep(1, 2500000000) gives tv_sec 3 and
    // tv_nsec 500000000.
    span.tv_sec = seconds + nanoseconds / 1000000000L;
    span.tv_nsec = nanoseconds % 1000000000L;
    if (nanosleep(&span, nullptr) != 0) {
        // A signal cuts the sleep short and returns false; the unslept time is not kept, because
        // no remainder buffer is passed.
        if (errno == EINTR) return false;
        ZFW_THROW_SYSTEM(errno, "OS call failed");
    }
    pthread_testcancel();
    return true;
}

bool Thread::sleep(long seconds, long milliseconds, long microseconds, long nanoseconds) {
    // Example: (0, 1, 2, 3) gives ((1*1000)+2)*1000+3 = 1002003 nanoseconds.
    return sleep(seconds, ((milliseconds * 1000) + microseconds) * 1000 + nanoseconds);
}

void Thread::changePriority(Thread& thread, int step) {
    if (!prioritySwitchOn()) return;
    int policy = 0;
    struct sched_param parameters {};
    int error = pthread_getschedparam(thread.id(), &policy, &parameters);
    if (error != 0) {
        ZFW_LOG(threadLogger(), LVL_DEBUG, "Can't determine previous thread priority: %d", error);
        return;
    }
    // step is added to the thread's current priority, and the policy is set to FIFO whatever it
    // was; a step of 0 is logged as "Decrease".
    parameters.sched_priority += step;
    const char* direction = step >= 1 ? "Increase" : "Decrease";
    error = pthread_setschedparam(thread.id(), SCHED_FIFO, &parameters);
    if (error != 0)
        ZFW_LOG(threadLogger(), LVL_DEBUG, "%s thread priority failed: %d", direction, error);
    else
        ZFW_LOG(threadLogger(), LVL_DEBUG, "%s thread priority to %d", direction,
                parameters.sched_priority);
}

}  // namespace zfw
