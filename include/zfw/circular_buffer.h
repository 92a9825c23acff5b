// In-memory ring of the latest log records, kept for post-mortem inspection (core files).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zfw {

struct ForkGuard;

class CircularBuffer {
  public:
    static constexpr std::size_t kMinSize = 10 * 1024;
    static constexpr std::size_t kMaxEntry = 1024;
    static constexpr const char* kEndMarker = "\n_cbuf_END__\n";
    static constexpr std::size_t kEndMarkerLength = 13;
    static constexpr const char* kEntryPrefix = "_cbuf ";

    // The process-wide buffer the loggers write to.
    static CircularBuffer& instance();

    enum InitResult { CREATED, ALREADY_INITIALIZED, NO_MEMORY };
    // Allocates a zeroed block of at least kMinSize bytes the first time.
    InitResult init(std::size_t bytes);
    bool initialized() const;
    void setEnabled(bool enabled);
    // True when initialised and enabled.
    bool active() const;

    // Appends "_cbuf " + line header + record as one entry (cut to kMaxEntry bytes).
    void append(const std::string& record);
    // Appends an entry as given (cut to kMaxEntry bytes), followed by the end marker.
    void appendEntry(const std::string& entry);

    // A copy of the whole block.
    std::string contents() const;
    std::size_t size() const;

  private:
    friend struct ForkGuard;
    mutable std::mutex mutex_;
    std::vector<char> block_;
    std::size_t position_ = 0;
    bool enabled_ = false;
};

// "<prefix><local time %F %T %z> <host up to its first '.'> <program>[<pid>]: "
std::string lineHeader(const char* prefix);
// Held while lineHeader converts the time. The C library's conversion takes a lock of its own
// that a fork does not release; the fork handlers take this one, so no framework thread is in
// the conversion when a process forks.
std::mutex& localTimeMutex();

}  // namespace zfw
