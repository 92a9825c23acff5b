/*
 * Moves syslog writes off the caller's thread. Push queues a record under the mutex and wakes the
 * single writer thread started in the constructor. The writer writes with the lock released, so a
 * blocked syslog only fills the queue. Records pushed past the capacity or after Stop are counted,
 * and the writer reports the count before writing further records.
 */
#include "syslog_queue.h"

#include <syslog.h>

namespace cxd {
namespace {

void WriteToSyslog(int priority, const std::string& text) { syslog(priority, "%s", text.c_str()); }

}  // namespace

SyslogQueue::SyslogQueue(size_t capacity) : capacity_(capacity), writer_(WriteToSyslog) {
    thread_ = std::thread(&SyslogQueue::Run, this);
}

SyslogQueue::~SyslogQueue() { Stop(); }

void SyslogQueue::SetCapacity(size_t capacity) {
    std::lock_guard<std::mutex> guard(mutex_);
    capacity_ = capacity;
}

bool SyslogQueue::Push(int priority, std::string text) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A full queue or a stopped queue drops the record and counts it, without blocking the
        // caller.
        if (stopping_ || queue_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.emplace_back(priority, std::move(text));
    }
    wake_.notify_one();
    return true;
}

void SyslogQueue::Stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only the first call signals and joins; later calls return at once.
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

uint64_t SyslogQueue::Dropped() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return dropped_;
}

void SyslogQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A drop report comes before queued records. With 3 drops and none reported the line reads
        // "3 records dropped (3 since start)". On stop the queue is emptied before the thread
        // returns.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || dropped_ != reported_; });
        if (dropped_ != reported_) {
            const uint64_t lost = dropped_ - reported_;
            reported_ = dropped_;
            lock.unlock();
            writer_(LOG_DAEMON | LOG_WARNING, "syslog queue full: " + std::to_string(lost) +
                                                  " records dropped (" + std::to_string(reported_) +
                                                  " since start)");
            lock.lock();
            continue;
        }
        if (queue_.empty()) {
            if (stopping_) return;
            continue;
        }
        std::pair<int, std::string> record = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        writer_(record.first, record.second);
        lock.lock();
    }
}

}  // namespace cxd
