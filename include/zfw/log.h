// The framework logger: a tree of named loggers sharing one destination and one circular buffer.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>

#include "zfw/log_levels.h"

class CProperties2;

namespace zfw {

class QueueClock;

// Where records that passed a logger's level go (priority = facility | level priority).
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void write(int priority, const std::string& text) = 0;
};

class Logger {
public:
    // The logger of that name, created on first use; the same object for the same name.
    // "" is the root. Loggers live as long as the process.
    static Logger& get(const std::string& name);

    const std::string& name() const { return name_; }
    Logger* parent() const { return parent_; }

    // True when level passes the logger's level or its memory level.
    bool enabled(int level) const;

    // Settings as seen through inheritance.
    int effectiveLevel() const;
    int effectiveMemoryLevel() const;
    int effectiveFacility() const;
    int effectiveShowMore() const;

    // Own settings; kInherited defers to the parent. The root never inherits.
    void setLevel(int level);
    void setMemoryLevel(int level);
    void setFacility(int facility);
    void setShowMore(int flags);

    void log(int level, const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // As log, with ": " and the text of the errno current at the call appended.
    void logErrno(int level, const char* file, int line, const char* function,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));
    void logV(int level, const char* file, int line, const char* function, const char* format,
              va_list args, int appendErrno);
    // The bytes as two-digit hexadecimal and as characters, 16 bytes a record.
    void hexDump(int level, const char* file, int line, const char* function, const void* data,
                 std::size_t size);

    // Re-reads levels, memory levels, facilities and show-more flags from props.
    static void reconfigure(const CProperties2& props);
    // Reconfigures from a private configuration that holds only key=value.
    static void configureFromSingleProperty(const char* key, const char* value);

    // Writes out every record queued for the background writer before the call, then the
    // buffered log-file lines; call before replacing the process image (execve), which would
    // discard them. Exit does both by itself.
    static void flush();

    // The background writer: records are queued on the run queue "Log" (capacity
    // "logger.queue.size") and written by one framework thread. Until it is started, and once it
    // is stopped, records are written at once by the logging thread. Stopping writes every
    // queued record, in order, before it returns.
    static void startThread();
    static void stopThread();
    static bool threadRunning();
    // The clock of the writer's queue from the next start on (null: real time). Tests give one
    // whose back-pressure pauses take no time.
    static void setWriterClock(QueueClock* clock);

    // Sets the calling thread's context name (null clears it); returns the previous one.
    static std::string setContext(const char* name);

    // Replaces where passed records go; null restores the configured destination. Returns the
    // sink in place before (null when it was the configured destination).
    static RecordSink* setRecordSink(RecordSink* sink);

    // The record text for these arguments (level name, context, logger name, source details,
    // message), at most 511 characters.
    std::string recordText(int level, const char* file, int line, const char* function,
                           const std::string& message) const;

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger(const std::string& name, Logger* parent);
    void emit(int level, const std::string& text);
    void resetToInherited();
    friend class LoggerTree;

    std::string name_;
    Logger* parent_;
    std::atomic<int> level_;
    std::atomic<int> memoryLevel_;
    std::atomic<int> facility_;
    std::atomic<int> showMore_;
};

// Longest record text.
constexpr std::size_t kMaxRecordLength = 511;
// The logger fixed at WARN with the facility auth.
extern const char* const kFixedLoggerName;

}  // namespace zfw

#define ZFW_LOG(logger, level, ...)                                             \
    do {                                                                        \
        ::zfw::Logger& zfwLogger_ = (logger);                                   \
        if (zfwLogger_.enabled(level))                                          \
            zfwLogger_.log((level), __FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)

#define ZFW_LOG_ERRNO(logger, level, ...)                                            \
    do {                                                                             \
        ::zfw::Logger& zfwLogger_ = (logger);                                        \
        if (zfwLogger_.enabled(level))                                               \
            zfwLogger_.logErrno((level), __FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
