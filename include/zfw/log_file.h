// A log file with a write-back buffer and numbered rotation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zfw {

// Upper bound of the rotated files kept.
constexpr int kMaxRotatedFiles = 999;

struct LogFileSettings {
    std::string path;
    off_t maxBytes = 512L * 1024 * 1024;  // rotate once the file reaches this size
    int maxCount = 5;                     // rotated files kept: path.1 ... path.<maxCount>
    bool zipSuffix = false;               // rotated names end in ".gz" (content moved as it is)
    std::size_t bufferBytes = 10 * 1024;  // write-back buffer; 0 or 1 writes through
};

class LogFile {
public:
    explicit LogFile(const LogFileSettings& settings);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (creating) the file for appending; false with errno set on failure.
    bool open();
    bool isOpen() const { return fd_ >= 0; }
    // Appends the line and a newline; rotates when the file has reached its limit.
    // False when the data could not be written.
    bool writeLine(const std::string& line);
    bool flush();
    void close();

    // path + "." + index (+ ".gz" with the suffix option).
    std::string rotatedName(int index) const;
    const LogFileSettings& settings() const { return settings_; }

private:
    bool rotate();
    void dropInheritedLines();

    LogFileSettings settings_;
    int fd_ = -1;
    off_t size_ = 0;  // bytes in the file plus bytes waiting in pending_
    std::string pending_;
    pid_t pendingOwner_ = 0;  // the process that buffered pending_
};

// The write-back buffer size for a "logger.file.flush.frequency" value in KiB.
std::size_t logFileBufferBytes(long kibibytes);

}  // namespace zfw
