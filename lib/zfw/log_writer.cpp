#include "log_writer.h"

#include <sched.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>

#include "logger_tree.h"
#include "zfw/exception.h"
#include "zfw/log.h"
#include "zfw/log_destination.h"
#include "zfw/properties.h"

namespace zfw {
namespace {

constexpr long kDefaultQueueSize = 256;
// Keeps four times the size within the queue's 32-bit length.
constexpr long kMaxQueueSize = 1L << 24;
constexpr long kDropPauseMillis = 10;

class QueuedRecord : public QueueAble {
  public:
    QueuedRecord(int priority, const std::string& text) : priority_(priority), text_(text) {}
    void run() override { writeRecordAtOnce(priority_, text_); }

  private:
    int priority_;
    std::string text_;
};

// Marks the point up to which a flush waits.
class Barrier : public QueueAble {
  public:
    void run() override {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        passed_.notify_all();
    }
    void await() {
        std::unique_lock<std::mutex> lock(mutex_);
        passed_.wait(lock, [this] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable passed_;
    bool done_ = false;
};

constexpr char kQueueSizeKey[] = "logger.queue.size";

// The queue size of the loaded configuration; text that is not a number keeps the default.
long configuredQueueSize() {
    const CProperties2* props = CProperties2::current();
    std::string text;
    if (props == nullptr || !props->lookup(kQueueSizeKey, &text)) return kDefaultQueueSize;
    errno = 0;
    char* end = nullptr;
    const long size = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return kDefaultQueueSize;
    if (errno == ERANGE && size < 0) return 0;
    return size > kMaxQueueSize ? kMaxQueueSize : size;
}

Logger& logLogger() {
    return Logger::get("log");
}

bool isCaller(const std::atomic<pthread_t>& id) {
    const pthread_t thread = id.load();
    return thread != 0 && pthread_equal(thread, pthread_self());
}

}  // namespace

LogWriter& LogWriter::instance() {
    // Never destroyed: records may be logged while static objects are torn down.
    static LogWriter* writer = new LogWriter;
    return *writer;
}

bool LogWriter::callerIsWriterOrStopper() const {
    return isCaller(writerId_) || isCaller(stopperId_);
}

bool LogWriter::offer(int priority, const std::string& text) {
    const int state = state_.load();
    if (state == kIdle) return false;
    if (state == kRunning) {
        // Announced before the state is read again, so a stopping thread either sees this poster
        // or this poster sees the stop.
        posters_.fetch_add(1);
        struct Leave {
            std::atomic<int>& posters;
            ~Leave() { posters.fetch_sub(1); }
        } leave{posters_};
        if (state_.load() == kRunning) {
            try {
                queueForPosters_->post(std::make_shared<QueuedRecord>(priority, text));
            } catch (const BufferFullException& e) {
                reportDrop(e.message());
            } catch (const ZFWException&) {
                return false;  // the queue refused it otherwise: never lose the record
            }
            return true;
        }
    }
    // Stopping: the records already queued are written first, so this thread's records keep
    // their order. The writer and the stopping thread themselves write at once.
    if (callerIsWriterOrStopper()) return false;
    std::unique_lock<std::mutex> lock(idleMutex_);
    idle_.wait(lock, [this] { return state_.load() != kStopping; });
    return false;
}

void LogWriter::reportDrop(const std::string& description) {
    Logger& log = logLogger();
    if (log.effectiveLevel() <= LVL_ERROR) {
        const std::string message = formatMessage(
            "Warning: Zandrel logger dropping messages:(%s) Please insure syslog is running "
            "correctly or "
            "increase the value of %s in zandrelpq.conf.",
            description.c_str(), "logger.queue.size");
        // Written at once: the queue that refused the record would refuse the report too.
        writeRecordAtOnce(log.effectiveFacility() | levelSyslogPriority(LVL_ERROR),
                          log.recordText(LVL_ERROR, __FILE__, __LINE__, __func__, message));
    }
    queueForPosters_->clock().pause(kDropPauseMillis);
}

void LogWriter::start() {
    std::lock_guard<std::mutex> lock(control_);
    if (state_.load() != kIdle || queue_ || thread_) return;
    // Set up here so the writer thread never reads the configuration (and never holds its lock).
    LogDestination::instance().setUp(false);
    const long size = configuredQueueSize();
    Logger& log = logLogger();
    if (size <= 0) {
        ZFW_LOG(log, LVL_WARN, "LogQueue disabled.  Recommended for debugging only.");
        return;
    }
    ZFW_LOG(log, LVL_DEBUG, "starting background log thread");
    const long capacity = log.effectiveLevel() <= LVL_DEBUG ? size * 4 : size;
    queue_ = getRunQueue(kLogQueueName, true, static_cast<std::uint32_t>(capacity));
    if (clock_ != nullptr) queue_->setClock(*clock_);
    queueForPosters_ = queue_.get();
    thread_.reset(new Thread);
    try {
        thread_->start(kLogQueueName, &LogWriter::writerMain, this);
    } catch (const ZFWException&) {
        // Already traced by the exception; records go on being written at once.
        thread_.reset();
        queue_.reset();
        queueForPosters_ = nullptr;
        delRunQueue(kLogQueueName);
        return;
    }
    writerId_ = thread_->id();
    static std::once_flag atExit;
    // Records still queued at exit are written before the log file's last flush.
    std::call_once(atExit, [] {
        std::atexit([] {
            LogWriter::instance().stop();
            LogDestination::instance().flush();
        });
    });
    state_ = kRunning;
}

void* LogWriter::writerMain(void* object) {
    RunQueue* queue = static_cast<LogWriter*>(object)->queueForPosters_;
    for (;;) {
        try {
            queue->runQueue(0);
        } catch (const QueueInterrupted&) {
            if (queue->shuttingDown()) return nullptr;
        } catch (const std::exception& e) {
            LogDestination::instance().syslogAtOnce(
                LOG_WARNING, formatMessage("Unexpected runqueue exception %s", e.what()));
        }
    }
}

void LogWriter::stop() {
    std::lock_guard<std::mutex> lock(control_);
    // The writer cannot wait for itself.
    if (state_.load() != kRunning || isCaller(writerId_)) return;
    stopperId_ = pthread_self();
    state_ = kStopping;
    while (posters_.load() != 0) sched_yield();
    queue_->shutDown();
    thread_->join();
    thread_.reset();
    writerId_ = 0;
    // What the writer left behind, in order.
    for (const QueueItem& item : queue_->takeAll()) item->run();
    delRunQueue(kLogQueueName);
    queue_.reset();
    queueForPosters_ = nullptr;
    {
        std::lock_guard<std::mutex> idleLock(idleMutex_);
        state_ = kIdle;
    }
    idle_.notify_all();
    stopperId_ = 0;
    ZFW_LOG(logLogger(), LVL_DEBUG, "stopped background log thread");
}

void LogWriter::drain() {
    if (state_.load() == kIdle || callerIsWriterOrStopper()) return;
    std::shared_ptr<Barrier> barrier = std::make_shared<Barrier>();
    bool posted = false;
    posters_.fetch_add(1);
    if (state_.load() == kRunning) {
        try {
            queueForPosters_->post(barrier);
            posted = true;
        } catch (const ZFWException&) {
            // Full for good: nothing can be waited for.
        }
    }
    posters_.fetch_sub(1);
    if (posted) {
        barrier->await();
        return;
    }
    std::unique_lock<std::mutex> lock(idleMutex_);
    idle_.wait(lock, [this] { return state_.load() != kStopping; });
}

}  // namespace zfw
