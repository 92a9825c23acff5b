/*
 * Opens and writes the emergency log sinks: a file that is only appended to, the system log, or a
 * sink that discards everything. All three are built by newSink with threshold INFO and fd -1,
 * then set up for their kind. logSinkWrite drops records below the threshold, formats the rest and
 * sends them by kind, and logSinkClose releases the descriptor or the syslog connection before
 * freeing the sink. Level and facility names are translated through fixed tables.
 */
#include "log/log_sink.h"

#include <fcntl.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Both tables are indexed directly by level, so their order must follow the LOG_LEVEL_ values from
// TRACE to FATAL; TRACE shares the debug priority.
const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
const int kLevelPriorities[] = {LOG_DEBUG, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_EMERG};

struct Facility {
    const char* name;
    int code;
};
// Names are matched exactly and with case. "security" is a second name for LOG_AUTH.
const Facility kFacilities[] = {
    {"auth", LOG_AUTH},     {"authpriv", LOG_AUTHPRIV}, {"cron", LOG_CRON},     {"daemon", LOG_DAEMON},
    {"ftp", LOG_FTP},       {"kern", LOG_KERN},         {"lpr", LOG_LPR},       {"mail", LOG_MAIL},
    {"news", LOG_NEWS},     {"security", LOG_AUTH},     {"syslog", LOG_SYSLOG}, {"user", LOG_USER},
    {"uucp", LOG_UUCP},     {"local0", LOG_LOCAL0},     {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2},
    {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},     {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6},
    {"local7", LOG_LOCAL7},
};

// The identity is copied, so the caller's string need not outlive the sink. code is optional; on
// failure nothing is left allocated.
LogSink* newSink(const char* identity, unsigned kind, int* code) {
    auto* sink = static_cast<LogSink*>(calloc(1, sizeof(LogSink)));
    if (sink == nullptr) {
        if (code != nullptr) *code = LOG_SINK_NO_MEMORY;
        return nullptr;
    }
    if (identity != nullptr) {
        sink->identity = strdup(identity);
        if (sink->identity == nullptr) {
            free(sink);
            if (code != nullptr) *code = LOG_SINK_NO_MEMORY;
            return nullptr;
        }
    }
    sink->kind = kind;
    sink->threshold = LOG_LEVEL_INFO;
    sink->fd = -1;
    if (code != nullptr) *code = LOG_SINK_OK;
    return sink;
}

// vsnprintf that reports the length actually stored.
size_t formatInto(char* buffer, size_t size, const char* format, va_list args) {
    int n = vsnprintf(buffer, size, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// Short writes continue from where they stopped and EINTR retries, so the whole line lands or
// LOG_SINK_ERRNO is returned with errno from write.
int writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return LOG_SINK_ERRNO;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return LOG_SINK_OK;
}

// Builds "<stamp> <identity>[<pid>] <LEVEL>: <message>\n" with the message cut to 509 characters.
int writeFileLine(LogSink* sink, unsigned level, const char* format, va_list args) {
    char message[510];
    formatInto(message, sizeof message, format, args);
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    // A stamp that cannot be made is replaced rather than failing the record.
    if (localtime_r(&now, &local) == nullptr || strftime(stamp, sizeof stamp, "%b %d %T", &local) == 0) {
        snprintf(stamp, sizeof stamp, "<Time Error>");
    }
    char line[1021];
    int n = snprintf(line, sizeof line, "%s %s[%d] %s: %s\n", stamp,
                     sink->identity != nullptr ? sink->identity : "unkown", static_cast<int>(getpid()),
                     logLevelName(level), message);
    if (n < 0) return LOG_SINK_ERRNO;
    // When the line overflows, its last stored character becomes a newline so every line still
    // ends in one. Example: n is 1500, so length is 1020 and line[1019] becomes '\n'.
    size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (length > 0 && static_cast<size_t>(n) >= sizeof line) line[length - 1] = '\n';
    return writeAll(sink->fd, line, length);
}

}  // namespace

LogSink* logSinkOpenFile(const char* identity, const char* path, int* code) {
    // A relative or null path is refused before any allocation.
    if (path == nullptr || path[0] != '/') {
        if (code != nullptr) *code = LOG_SINK_NOT_ABSOLUTE;
        return nullptr;
    }
    LogSink* sink = newSink(identity, LOG_SINK_FILE, code);
    if (sink == nullptr) return nullptr;
    // The file must already exist: an administrator creates it to switch file logging on.
    sink->fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (sink->fd < 0) {
        logSinkClose(sink);
        if (code != nullptr) *code = LOG_SINK_ERRNO;
        return nullptr;
    }
    return sink;
}

LogSink* logSinkOpenSyslog(const char* identity, int facility, int options, int* code) {
    LogSink* sink = newSink(identity, LOG_SINK_SYSLOG, code);
    if (sink == nullptr) return nullptr;
    // fd 1 here only marks an open syslog connection for logSinkClose; nothing is written to
    // descriptor 1.
    openlog(sink->identity, options, facility);
    sink->fd = 1;
    return sink;
}

LogSink* logSinkOpenDiscard() { return newSink(nullptr, LOG_SINK_DISCARD, nullptr); }

// A null sink reports INFO; a level above FATAL is ignored and the old threshold stays.
unsigned logSinkSetThreshold(LogSink* sink, unsigned level) {
    if (sink == nullptr) return LOG_LEVEL_INFO;
    unsigned previous = sink->threshold;
    if (level <= LOG_LEVEL_FATAL) sink->threshold = level;
    return previous;
}

bool logSinkIsEnabled(const LogSink* sink, unsigned level) {
    return sink != nullptr && level <= LOG_LEVEL_FATAL && level >= sink->threshold;
}

int logSinkWriteV(LogSink* sink, unsigned level, const char* format, va_list args) {
    // Unlike logSinkIsEnabled, no upper bound is checked here, so a level above FATAL is written
    // and shown as INFO.
    if (sink == nullptr || level < sink->threshold) return LOG_SINK_OK;
    switch (sink->kind) {
        case LOG_SINK_FILE:
            return writeFileLine(sink, level, format, args);
        case LOG_SINK_SYSLOG: {
            char message[511];
            formatInto(message, sizeof message, format, args);
            unsigned shown = level <= LOG_LEVEL_FATAL ? level : LOG_LEVEL_INFO;
            // The "%.510s" cap and the 511-byte buffer keep one record to one bounded syslog
            // message.
            syslog(kLevelPriorities[shown], "%s: %.510s", logLevelName(level), message);
            return LOG_SINK_OK;
        }
        // Discard sinks land here: the record is accepted and nothing is formatted.
        default:
            return LOG_SINK_OK;
    }
}

int logSinkWrite(LogSink* sink, unsigned level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = logSinkWriteV(sink, level, format, args);
    va_end(args);
    return result;
}

// Only the descriptor or connection that matches the kind is released, so a discard sink's -1 is
// never closed.
void logSinkClose(LogSink* sink) {
    if (sink == nullptr) return;
    if (sink->kind == LOG_SINK_FILE && sink->fd >= 0) close(sink->fd);
    if (sink->kind == LOG_SINK_SYSLOG && sink->fd == 1) closelog();
    free(sink->identity);
    free(sink);
}

const char* logSinkErrorText(int code) {
    switch (code) {
        case LOG_SINK_NOT_ABSOLUTE:
            return "An absolute pathname was not given";
        case LOG_SINK_NO_MEMORY:
            return "Out of memory";
        case LOG_SINK_ERRNO:
            return "Refer to errno for details";
        default:
            return "";
    }
}

// Both "WARN" and "WARNING" give WARNING; null and any other name read as INFO.
unsigned logLevelFromName(const char* name) {
    if (name == nullptr) return LOG_LEVEL_INFO;
    if (strcasecmp(name, "TRACE") == 0) return LOG_LEVEL_TRACE;
    if (strcasecmp(name, "DEBUG") == 0) return LOG_LEVEL_DEBUG;
    if (strcasecmp(name, "INFO") == 0) return LOG_LEVEL_INFO;
    if (strcasecmp(name, "WARN") == 0 || strcasecmp(name, "WARNING") == 0) return LOG_LEVEL_WARNING;
    if (strcasecmp(name, "ERROR") == 0) return LOG_LEVEL_ERROR;
    return LOG_LEVEL_INFO;
}

const char* logLevelName(unsigned level) {
    return kLevelNames[level <= LOG_LEVEL_FATAL ? level : LOG_LEVEL_INFO];
}

// Returns -1 for null or an unknown name, which ConfigureEmergencyLog uses to tell facility names
// from bad destinations.
int logFacilityFromName(const char* name) {
    if (name == nullptr) return -1;
    for (const Facility& f : kFacilities) {
        if (strcmp(f.name, name) == 0) return f.code;
    }
    return -1;
}
