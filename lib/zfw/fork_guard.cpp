#include "fork_guard.h"

#include <pthread.h>

#include <mutex>
#include <new>

#include "log_writer.h"
#include "logger_tree.h"
#include "zfw/circular_buffer.h"
#include "zfw/log_destination.h"
#include "zfw/runqueue.h"

namespace zfw {

// The lock order, outermost first: the writer's start and stop, the queue registry and the
// queues, the logger settings, the logger's queue, the destination, the circular buffer, the
// logger map, the time conversion of line headers. Every path that nests these locks nests them in
// this order, so the forking thread can take them all without waiting for a thread that waits for
// it.
struct ForkGuard {
    static void prepare() {
        LogWriter& writer = LogWriter::instance();
        writer.control_.lock();
        lockQueuesForFork();
        LoggerTree::instance().mutex.lock();
        if (writer.queue_) writer.queue_->lockForFork();
        LogDestination::instance().mutex_.lock();
        CircularBuffer::instance().mutex_.lock();
        LoggerTree::instance().mapMutex.lock();
        localTimeMutex().lock();
    }

    static void parent() {
        LogWriter& writer = LogWriter::instance();
        localTimeMutex().unlock();
        LoggerTree::instance().mapMutex.unlock();
        CircularBuffer::instance().mutex_.unlock();
        LogDestination::instance().mutex_.unlock();
        if (writer.queue_) writer.queue_->unlockAfterFork();
        LoggerTree::instance().mutex.unlock();
        unlockQueuesAfterFork();
        writer.control_.unlock();
    }

    // The locks were taken by this very thread before the fork, but a recursive mutex refuses
    // to be released under the child's new thread id: each is made anew instead.
    static void child() {
        LoggerTree& tree = LoggerTree::instance();
        renewHeld(localTimeMutex());
        renewHeld(tree.mapMutex);
        renewHeld(tree.mutex);
        renewHeld(CircularBuffer::instance().mutex_);
        renewHeld(LogDestination::instance().mutex_);
        resetQueuesInChild();

        // The writer thread did not survive: records are written at once until the child
        // starts a writer of its own. Records still queued are the parent's to write.
        LogWriter& writer = LogWriter::instance();
        renewHeld(writer.control_);
        renew(writer.idleMutex_);
        renew(writer.idle_);
        // The registered queue "Log" (a stop, which unregisters it first, holds control_ until
        // it is done): resetQueuesInChild renewed it already.
        writer.queue_.reset();
        writer.queueForPosters_ = nullptr;
        (void)writer.thread_.release();
        writer.writerId_ = 0;
        writer.stopperId_ = 0;
        writer.posters_ = 0;
        writer.state_ = LogWriter::kIdle;
    }

    template <typename Lock>
    static void renew(Lock& lock) {
        new (&lock) Lock;
    }
    // A lock this thread took in prepare.
    template <typename Lock>
    static void renewHeld(Lock& lock) {
        noteRenewedInChild(&lock);
        renew(lock);
    }
};

void registerForkHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Creates every object the handlers touch, before any fork can need them.
        LogWriter::instance();
        LogDestination::instance();
        CircularBuffer::instance();
        localTimeMutex();
        pthread_atfork(&ForkGuard::prepare, &ForkGuard::parent, &ForkGuard::child);
    });
}

}  // namespace zfw
