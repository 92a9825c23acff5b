// cxd's own diagnostics: to syslog (identity "cxd", facility daemon) through the queue, and to
// standard error as well when running in the foreground.
#pragma once

#include <cstdarg>

namespace cxd {

class SyslogQueue;

enum LogLevel { kTrace = 0, kDebug = 1, kInfo = 2, kWarning = 3, kError = 4, kFatal = 5 };

void SetLogSink(SyslogQueue* queue, bool toStderr, int threshold);
void SetLogThreshold(int threshold);
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace cxd
