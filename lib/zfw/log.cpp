/*
 * Implements hierarchical named loggers and the path a record takes from a formatting call to its
 * outputs. LoggerTree keeps one Logger per dotted name, created on first use together with any
 * missing ancestors, and never deleted. Each setting left at kInherited is looked up along the
 * parent chain up to the root. logV formats the message and builds the record text (level, thread
 * context, logger name, optional source location). It appends the text to the CircularBuffer if
 * the record passes the memory level, and hands it to the LogWriter, or writes it at once, if it
 * passes the output level.
 */
#include "zfw/log.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "zfw/circular_buffer.h"
#include "zfw/log_destination.h"
#include "fork_guard.h"
#include "log_writer.h"
#include "logger_tree.h"

namespace zfw {

const char* const kFixedLoggerName = "com.zandrel.logger";

namespace {

// set tells an explicitly empty name apart from no context at all.
struct ThreadContext {
    bool set = false;
    std::string name;
};

thread_local ThreadContext threadContext;

// Loggers named "client" or "client.<...>" leave their name out of the record.
bool showsName(const std::string& name) {
    // The first comparison covers 7 bytes of "client", including its terminator, so it matches
    // only "client" exactly; the second matches the "client." prefix. "clientX" shows its name,
    // "client.db" does not.
    return !name.empty() && std::strncmp(name.c_str(), "client", 7) != 0 &&
           std::strncmp(name.c_str(), "client.", 7) != 0;
}

}  // namespace

Logger::Logger(const std::string& name, Logger* parent)
    : name_(name), parent_(parent), level_(kInherited), memoryLevel_(kInherited),
      facility_(kInherited), showMore_(kInherited) {
    // Replaces the inherited values from the initializer list with the defaults for this logger's
    // place in the tree.
    resetToInherited();
}

void Logger::resetToInherited() {
    // Only the root has no parent, and it gets concrete values. The logger named kFixedLoggerName
    // gets its own WARN thresholds instead of inheriting.
    if (parent_ == nullptr) {
        level_ = LVL_INFO;
        memoryLevel_ = LVL_INFO;
        facility_ = LOG_AUTH;
        showMore_ = 0;
    } else if (name_ == kFixedLoggerName) {
        level_ = LVL_WARN;
        memoryLevel_ = LVL_WARN;
        facility_ = LOG_AUTH;
        showMore_ = kInherited;
    } else {
        level_ = kInherited;
        memoryLevel_ = kInherited;
        facility_ = kInherited;
        showMore_ = kInherited;
    }
}

LoggerTree& LoggerTree::instance() {
    // Never destroyed: loggers are used from static destructors of other objects.
    static LoggerTree* tree = [] {
        // Every process that logs keeps its framework locks consistent across fork.
        registerForkHandlers();
        return new LoggerTree;
    }();
    return *tree;
}

Logger& LoggerTree::get(const std::string& name) {
    // The mutex is recursive because get calls itself for the parent. Asking for "a.b.c" first
    // creates "", then "a", then "a.b". A name without a dot gets the root "" as its parent.
    std::lock_guard<std::recursive_mutex> lock(mapMutex);
    auto found = loggers.find(name);
    if (found != loggers.end()) return *found->second;
    Logger* parent = nullptr;
    if (!name.empty()) {
        const std::string::size_type dot = name.rfind('.');
        parent = &get(dot == std::string::npos ? std::string() : name.substr(0, dot));
    }
    Logger* logger = new Logger(name, parent);
    loggers.emplace(name, logger);
    return *logger;
}

void LoggerTree::resetAll() {
    // mutex is taken before mapMutex, in the lock order the fork handlers follow.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::lock_guard<std::recursive_mutex> mapLock(mapMutex);
    for (auto& entry : loggers) entry.second->resetToInherited();
}

Logger& Logger::get(const std::string& name) { return LoggerTree::instance().get(name); }

int Logger::effectiveLevel() const {
    // If "a.b" inherits and "a" has WARN, the result is WARN. The fallback is reached only if the
    // whole chain inherits.
    for (const Logger* l = this; l != nullptr; l = l->parent_) {
        const int value = l->level_.load();
        if (value != kInherited) return value;
    }
    return LVL_INFO;
}

int Logger::effectiveMemoryLevel() const {
    for (const Logger* l = this; l != nullptr; l = l->parent_) {
        const int value = l->memoryLevel_.load();
        if (value != kInherited) return value;
    }
    return LVL_INFO;
}

int Logger::effectiveFacility() const {
    for (const Logger* l = this; l != nullptr; l = l->parent_) {
        const int value = l->facility_.load();
        if (value != kInherited) return value;
    }
    return LOG_AUTH;
}

int Logger::effectiveShowMore() const {
    for (const Logger* l = this; l != nullptr; l = l->parent_) {
        const int value = l->showMore_.load();
        if (value != kInherited) return value;
    }
    return 0;
}

// The root keeps concrete values so that every chain of inheritance ends somewhere.
void Logger::setLevel(int level) {
    // kInherited is ignored on the root; any other value is stored.
    if (parent_ != nullptr || level != kInherited) level_ = level;
}
void Logger::setMemoryLevel(int level) {
    if (parent_ != nullptr || level != kInherited) memoryLevel_ = level;
}
void Logger::setFacility(int facility) {
    if (parent_ != nullptr || facility != kInherited) facility_ = facility;
}
void Logger::setShowMore(int flags) {
    if (parent_ != nullptr || flags != kInherited) showMore_ = flags;
}

bool Logger::enabled(int level) const {
    // A record is enabled if it passes either the output threshold or the memory threshold.
    return level >= effectiveLevel() || level >= effectiveMemoryLevel();
}

void Logger::log(int level, const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(level, file, line, function, format, args, 0);
    va_end(args);
}

void Logger::logErrno(int level, const char* file, int line, const char* function,
                      const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(level, file, line, function, format, args, 1);
    va_end(args);
}

void Logger::logV(int level, const char* file, int line, const char* function, const char* format,
                  va_list args, int appendErrno) {
    // errno is saved first, so logErrno describes the caller's error, and it is restored at the
    // end, so logging leaves errno as the caller had it.
    const int savedErrno = errno;
    const bool toDestination = level >= effectiveLevel();
    const bool toMemory = level >= effectiveMemoryLevel();
    if (!toDestination && !toMemory) return;

    char formatted[kMaxRecordLength + 1];
    // Messages longer than kMaxRecordLength are cut; a formatting error gives an empty message.
    if (std::vsnprintf(formatted, sizeof formatted, format, args) < 0) formatted[0] = '\0';
    std::string message = formatted;
    if (appendErrno) {
        char errorText[256];
        message += ": ";
        message += strerror_r(savedErrno, errorText, sizeof errorText);
    }
    const std::string text = recordText(level, file, line, function, message);

    if (toMemory) {
        CircularBuffer& buffer = CircularBuffer::instance();
        // Nothing is kept in memory unless the buffer is both enabled and initialized.
        if (buffer.active()) buffer.append(text);
    }
    if (toDestination) emit(level, text);
    errno = savedErrno;
}

void Logger::emit(int level, const std::string& text) {
    const int priority = effectiveFacility() | levelSyslogPriority(level);
    // When the writer does not accept the record, it is written synchronously on the calling
    // thread.
    if (!LogWriter::instance().offer(priority, text)) writeRecordAtOnce(priority, text);
}

void writeRecordAtOnce(int priority, const std::string& text) {
    // A sink installed through setRecordSink takes precedence over LogDestination.
    RecordSink* sink = LoggerTree::instance().sink.load();
    if (sink != nullptr)
        sink->write(priority, text);
    else
        LogDestination::instance().write(priority, text);
}

std::string Logger::recordText(int level, const char* file, int line, const char* function,
                               const std::string& message) const {
    const char* name = levelName(level);
    char head[8];
    // The level name is padded or cut to five columns and followed by a space, for example "WARN
    // ".
    std::snprintf(head, sizeof head, "%-5.5s ", name ? name : "INFO");
    std::string text = head;

    if (threadContext.set) text += "<" + threadContext.name + "> ";
    if (showsName(name_)) text += name_ + " ";

    const int flags = effectiveShowMore();
    const bool showFile = (flags & SHOW_FILE) && file != nullptr && *file != '\0';
    const bool showFunction = (flags & SHOW_FUNCTION) && function != nullptr && *function != '\0';
    if (showFile || showFunction) {
        text += '"';
        if (showFile) {
            // Only the part after the last slash is shown.
            const char* slash = std::strrchr(file, '/');
            text += slash ? slash + 1 : file;
            if ((flags & SHOW_LINE) && line > 0) text += ":" + std::to_string(line);
        }
        if (showFunction) {
            if (showFile) text += ':';
            text += function;
            text += "()";
        }
        text += "\" ";
    }
    text += message;
    // The whole record, header included, is cut to kMaxRecordLength.
    if (text.size() > kMaxRecordLength) text.resize(kMaxRecordLength);
    return text;
}

void Logger::hexDump(int level, const char* file, int line, const char* function, const void* data,
                     std::size_t size) {
    // Checked once here; each line then goes through log and its own level checks.
    if (!enabled(level)) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    constexpr std::size_t kPerLine = 16;
    for (std::size_t offset = 0; offset < size; offset += kPerLine) {
        const std::size_t count = size - offset < kPerLine ? size - offset : kPerLine;
        std::string hex;
        std::string chars;
        char piece[8];
        for (std::size_t i = 0; i < kPerLine; ++i) {
            if (i < count) {
                std::snprintf(piece, sizeof piece, "%02x ", bytes[offset + i]);
                hex += piece;
                const unsigned char c = bytes[offset + i];
                // Printable ASCII is shown as itself; every other byte is shown as '.'.
                std::snprintf(piece, sizeof piece, "%c ", (c >= 0x20 && c < 0x7f) ? c : '.');
                chars += piece;
            } else {
                hex += "   ";
            }
        }
        // Missing bytes on the last line are padded with spaces, so the character column stays
        // aligned; three bytes 41 42 0a give "0000: 41 42 0a", then padding, then "A B . ".
        log(level, file, line, function, "%04zx: %s %s", offset, hex.c_str(), chars.c_str());
    }
}

// Returns the previous name so that callers can restore it. A null name clears the context.
std::string Logger::setContext(const char* name) {
    std::string previous = threadContext.set ? threadContext.name : std::string();
    threadContext.set = name != nullptr;
    threadContext.name = name ? name : "";
    return previous;
}

void Logger::flush() {
    // Draining first makes queued records reach the destination before it is flushed.
    LogWriter::instance().drain();
    LogDestination::instance().flush();
}

void Logger::startThread() { LogWriter::instance().start(); }

void Logger::stopThread() { LogWriter::instance().stop(); }

bool Logger::threadRunning() { return LogWriter::instance().running(); }

void Logger::setWriterClock(QueueClock* clock) { LogWriter::instance().setClock(clock); }

RecordSink* Logger::setRecordSink(RecordSink* sink) {
    // Returns the previous sink. Passing null sends records to LogDestination again.
    return LoggerTree::instance().sink.exchange(sink);
}

}  // namespace zfw
