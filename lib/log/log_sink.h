// The client log sink: formatted lines to a file, to syslog, or nowhere, above a level threshold.
#pragma once

#include <cstdarg>

enum LogLevel : unsigned {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
};

enum LogSinkKind : unsigned { LOG_SINK_FILE = 0, LOG_SINK_SYSLOG = 1, LOG_SINK_DISCARD = 2 };

enum LogSinkCode {
    LOG_SINK_OK = 0,
    LOG_SINK_NOT_ABSOLUTE = 100,
    LOG_SINK_NO_MEMORY = 101,
    LOG_SINK_ERRNO = 102,
};

struct LogSink {
    char* identity;      // copied; may be null
    unsigned kind;       // LogSinkKind
    unsigned threshold;  // 2 (INFO) when created
    int fd;              // file descriptor of a file sink; 1 once openlog ran for a syslog sink
};

// Opens an existing file for appending; the path must be absolute. Null with *code set on failure.
LogSink* logSinkOpenFile(const char* identity, const char* path, int* code);
// Calls openlog(identity, options, facility).
LogSink* logSinkOpenSyslog(const char* identity, int facility, int options, int* code);
LogSink* logSinkOpenDiscard();
// Returns the previous threshold (2 for a null sink); a level above FATAL is ignored.
unsigned logSinkSetThreshold(LogSink* sink, unsigned level);
bool logSinkIsEnabled(const LogSink* sink, unsigned level);
int logSinkWrite(LogSink* sink, unsigned level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int logSinkWriteV(LogSink* sink, unsigned level, const char* format, va_list args);
void logSinkClose(LogSink* sink);
const char* logSinkErrorText(int code);

// "TRACE" 0, "DEBUG" 1, "INFO" 2, "WARN"/"WARNING" 3, "ERROR" 4 (any case); anything else 2.
unsigned logLevelFromName(const char* name);
// The name printed for a level; levels above FATAL print as INFO.
const char* logLevelName(unsigned level);
// Syslog facility code for a destination name such as "auth" or "local3"; -1 when unknown.
int logFacilityFromName(const char* name);
