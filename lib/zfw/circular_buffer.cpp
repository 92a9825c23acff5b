/*
 * Keeps one process-wide, fixed-size ring of text records in memory, and builds the header that
 * stamps each record with local time, short host name, program name and process id. init allocates
 * the block once; until then every append is dropped, because an empty block_ means "not
 * initialized". append puts a header in front of the record and passes it to appendEntry, which
 * writes at position_ and follows it with the end marker, starting again at offset 0 when the tail
 * is too short. One mutex guards block_, position_ and enabled_, so contents() returns a
 * consistent copy.
 */
#include "zfw/circular_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

namespace zfw {

CircularBuffer& CircularBuffer::instance() {
    // Never destroyed: records may still arrive while static objects are torn down.
    static CircularBuffer* buffer = new CircularBuffer;
    return *buffer;
}

// A second call returns ALREADY_INITIALIZED and keeps the existing block. A size below kMinSize is
// raised to kMinSize, so after CREATED the block is never empty.
CircularBuffer::InitResult CircularBuffer::init(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!block_.empty()) return ALREADY_INITIALIZED;
    // A configured size the host cannot give must not take the program down.
    try {
        block_.assign(bytes < kMinSize ? kMinSize : bytes, '\0');
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    } catch (const std::length_error&) {
        return NO_MEMORY;
    }
    position_ = 0;
    return CREATED;
}

bool CircularBuffer::initialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !block_.empty();
}

void CircularBuffer::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
}

// appendEntry checks only for a block, not enabled_, so callers test active() first when enabling
// matters.
bool CircularBuffer::active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_ && !block_.empty();
}

void CircularBuffer::append(const std::string& record) {
    appendEntry(lineHeader(kEntryPrefix) + record);
}

void CircularBuffer::appendEntry(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (block_.empty()) return;
    // An entry longer than kMaxEntry is cut to its first kMaxEntry bytes.
    const std::size_t length = entry.size() < kMaxEntry ? entry.size() : kMaxEntry;
    // No entry is split across the wrap. With a 100-byte block, position_ 90, length 8 and a
    // 3-byte marker, the 10 free bytes are fewer than 11, so they are blanked and writing starts
    // at 0.
    if (block_.size() - position_ < length + kEndMarkerLength) {
        std::memset(block_.data() + position_, ' ', block_.size() - position_);
        position_ = 0;
    }
    std::memcpy(block_.data() + position_, entry.data(), length);
    std::memcpy(block_.data() + position_ + length, kEndMarker, kEndMarkerLength);
    // The marker's leading newline stays as the separator after this entry.
    position_ += length + 1;
}

std::string CircularBuffer::contents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::string(block_.begin(), block_.end());
}

std::size_t CircularBuffer::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return block_.size();
}

std::mutex& localTimeMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// If localtime_r fails, the time field stays empty. Output longer than 511 characters is cut by
// snprintf.
std::string lineHeader(const char* prefix) {
    char timeText[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    {
        std::lock_guard<std::mutex> lock(localTimeMutex());
        if (localtime_r(&now, &local) != nullptr)
            std::strftime(timeText, sizeof timeText, "%F %T %z", &local);
    }

    char host[256];
    std::string hostName = "NOHOSTNAME";
    if (gethostname(host, sizeof host) == 0) {
        // gethostname may leave a truncated name unterminated. strcspn then keeps only the part
        // before the first dot.
        host[sizeof host - 1] = '\0';
        hostName.assign(host, std::strcspn(host, "."));
    }

    char header[512];
    std::snprintf(header, sizeof header, "%s%s %s %s[%d]: ", prefix ? prefix : "", timeText,
                  hostName.c_str(), program_invocation_short_name, static_cast<int>(getpid()));
    return header;
}

}  // namespace zfw
