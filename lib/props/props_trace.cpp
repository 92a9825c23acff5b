// Debug trace of the store: records appended to a per-process file when enabled.
#include "props_internal.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

// Indexed by trace level from 0 to TRACE_LOCK. Each name is padded to seven characters so that
// records line up.
const char* const LEVEL_NAMES[] = {"NONE   ", "ERROR  ", "WARNING", "INFO   ", "DEBUG  ", "TRACE  ", "LOCK   "};

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // tracing must never disturb the caller
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// When propsTraceOn rejects the level nothing is built. Otherwise the record reads "LEVEL : func
// (line) : " followed by the pieces, with a null or empty piece written as "null". A level outside
// the table is named "UNKNOWN".
void propsTraceWrite(const Properties2Handle* h, int level, const char* func, int line,
                     std::initializer_list<const char*> pieces) {
    if (!propsTraceOn(h, level)) return;
    std::string record = (level >= 0 && level <= TRACE_LOCK) ? LEVEL_NAMES[level] : "UNKNOWN";
    record += " : ";
    record += func;
    record += " (";
    record += std::to_string(line);
    record += ") : ";
    for (const char* piece : pieces) record += (piece != nullptr && *piece != '\0') ? piece : "null";
    // one write per record keeps records of concurrent threads apart
    writeAll(h->traceFd, record);
}

// The mutex is taken before the trace and released after it, so lock records appear only while the
// lock is held. The lock lasts for the scope of the object, as in rewriteLine and newEntryLines.
EntriesLock::EntriesLock(Properties2Handle* h) : h_(h) {
    h_->entriesMutex.lock();
    PROPS_TRACE(h_, TRACE_LOCK, "Take the lock\n");
}

EntriesLock::~EntriesLock() {
    PROPS_TRACE(h_, TRACE_LOCK, "Release the lock\n");
    h_->entriesMutex.unlock();
}

FreelistLock::FreelistLock(Properties2Handle* h) : h_(h) {
    h_->freelistMutex.lock();
    PROPS_TRACE(h_, TRACE_LOCK, "Take the freelist lock\n");
}

FreelistLock::~FreelistLock() {
    PROPS_TRACE(h_, TRACE_LOCK, "Release the freelist lock\n");
    h_->freelistMutex.unlock();
}
