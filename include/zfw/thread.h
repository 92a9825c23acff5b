// Named framework threads over POSIX threads: stack size and first-in-first-out scheduling from
// the configuration, cancellation control, sleeping and priority changes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

namespace zfw {

class Thread {
  public:
    using Routine = void* (*)(void*);

    Thread();
    // Joins a thread that was started and neither joined nor detached, as it still uses this
    // object.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts routine(argument) with the configured stack size ("zfw.clients.threads.stacksize")
    // and scheduling ("zfw.clients.threads.priority").
    void start(const std::string& name, Routine routine, void* argument);
    // Waits for the thread; a second call does nothing. The routine's result.
    void* join();
    void detach();
    // Requests cancellation; does nothing unless the thread is running.
    void cancel();
    // cancel, then join.
    void stop();

    // Cancellation of the calling thread.
    static void disableCancel(int* previous = nullptr);
    static void enableCancel();
    static void testCancel();

    // Sleeps; true when the full time passed, false when a signal interrupted it.
    static bool sleep(long seconds, long nanoseconds);
    static bool sleep(long seconds, long milliseconds, long microseconds, long nanoseconds);

    // The object of the calling thread, null for a thread the framework did not start.
    static Thread* current();
    // Adds step to the thread's first-in-first-out priority when the priority switch is on.
    static void changePriority(Thread& thread, int step);
    // zfw::Thread objects alive in the process.
    static int objectCount();

    const std::string& name() const { return name_; }
    bool running() const { return running_.load(); }
    bool joined() const { return joined_; }
    pthread_t id() const { return id_.load(); }

  private:
    static void* entry(void* self);

    std::string name_;
    std::atomic<bool> running_{false};
    bool joined_ = false;
    bool detached_ = false;
    std::atomic<pthread_t> id_{0};
    std::atomic<bool> idStored_{false};
    Routine routine_ = nullptr;
    void* argument_ = nullptr;
    void* result_ = nullptr;
};

}  // namespace zfw
