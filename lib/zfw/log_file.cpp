#include "zfw/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zfw {

LogFile::LogFile(const LogFileSettings& settings) : settings_(settings) {
    if (settings_.maxCount < 0) settings_.maxCount = 5;
    // Each rotation renames every kept file, so an absurd count would stall the writer.
    if (settings_.maxCount > kMaxRotatedFiles) settings_.maxCount = kMaxRotatedFiles;
    // A limit of nothing would rotate after every line and keep almost nothing.
    if (settings_.maxBytes <= 0) settings_.maxBytes = LogFileSettings().maxBytes;
}

LogFile::~LogFile() { close(); }

bool LogFile::open() {
    if (fd_ >= 0) return true;
    fd_ = ::open(settings_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = fstat(fd_, &st) == 0 ? st.st_size : 0;
    return true;
}

bool LogFile::writeLine(const std::string& line) {
    if (fd_ < 0 && !open()) return false;
    dropInheritedLines();
    pending_ += line;
    pending_ += '\n';
    size_ += static_cast<off_t>(line.size() + 1);
    bool ok = true;
    if (settings_.bufferBytes <= 1 || pending_.size() >= settings_.bufferBytes) ok = flush();
    if (size_ >= settings_.maxBytes) ok = rotate() && ok;
    return ok;
}

void LogFile::dropInheritedLines() {
    const pid_t self = getpid();
    // A forked child inherits the buffer; its parent still writes those lines.
    if (pendingOwner_ != self) {
        size_ -= static_cast<off_t>(pending_.size());
        pending_.clear();
        pendingOwner_ = self;
    }
}

bool LogFile::flush() {
    dropInheritedLines();
    std::size_t done = 0;
    while (fd_ >= 0 && done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == pending_.size();
    // Unwritten bytes are dropped so a full disk cannot grow the buffer without bound.
    size_ -= static_cast<off_t>(pending_.size() - done);
    pending_.clear();
    return ok;
}

void LogFile::close() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
    fd_ = -1;
}

std::string LogFile::rotatedName(int index) const {
    std::string name = settings_.path + "." + std::to_string(index);
    if (settings_.zipSuffix) name += ".gz";
    return name;
}

bool LogFile::rotate() {
    close();
    for (int i = settings_.maxCount; i >= 1; --i) {
        if (i == settings_.maxCount)
            std::remove(rotatedName(i).c_str());
        else
            std::rename(rotatedName(i).c_str(), rotatedName(i + 1).c_str());
    }
    // With no rotated files to keep, the full file is dropped rather than kept as ".1".
    if (settings_.maxCount == 0)
        std::remove(settings_.path.c_str());
    else
        std::rename(settings_.path.c_str(), rotatedName(1).c_str());
    size_ = 0;
    return open();
}

std::size_t logFileBufferBytes(long kibibytes) {
    if (kibibytes < 0) kibibytes = 10;
    if (kibibytes > 512) kibibytes = 512;
    if (kibibytes <= 1) return 0;  // write through
    return static_cast<std::size_t>(kibibytes) * 1024;
}

}  // namespace zfw
