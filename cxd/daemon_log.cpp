/*
 * Formats cxd's diagnostics and sends each one to standard error with a UTC timestamp, to the
 * syslog queue, or to both, as SetLogSink chose. The threshold is atomic and SetLogThreshold can
 * change it on its own; the queue and the stderr flag are plain globals that only SetLogSink sets.
 */
#include "daemon_log.h"

#include <syslog.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "syslog_queue.h"

namespace cxd {
namespace {

SyslogQueue* gQueue = nullptr;
bool gStderr = true;
std::atomic<int> gThreshold{kInfo};

const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
// TRACE and DEBUG both map to LOG_DEBUG, and FATAL maps to LOG_CRIT.
const int kPriorities[] = {LOG_DEBUG, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_CRIT};

}  // namespace

void SetLogSink(SyslogQueue* queue, bool toStderr, int threshold) {
    gQueue = queue;
    gStderr = toStderr;
    gThreshold = threshold;
}

void SetLogThreshold(int threshold) { gThreshold = threshold; }

void Log(int level, const char* format, ...) {
    // Levels outside 0..5 are dropped, which keeps both table lookups below in bounds.
    if (level < gThreshold || level < kTrace || level > kFatal) return;
    char text[2048];
    va_list args;
    va_start(args, format);
    // Messages longer than 2047 bytes are cut off.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (gStderr) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        struct tm parts {};
        gmtime_r(&now.tv_sec, &parts);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
        std::fprintf(stderr, "%s.%03ldZ cxd %s: %s\n", stamp, now.tv_nsec / 1000000, kLevelNames[level], text);
        std::fflush(stderr);
    }
    if (gQueue != nullptr) gQueue->Push(LOG_DAEMON | kPriorities[level], text);
}

}  // namespace cxd
