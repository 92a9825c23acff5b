/*
 * Decides where log records go, either syslog or an append-only file at an absolute path. setUp
 * reads the current configuration, opens syslog once if configured, and keeps, replaces or drops
 * the LogFile. write calls setUp(false) on each record, so the first write sets up the destination
 * lazily. Every piece of shared state is guarded by the recursive mutex_.
 */
#include "zfw/log_destination.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zfw/circular_buffer.h"
#include "zfw/properties.h"

namespace zfw {
namespace {

// Defaults used as they stand when no configuration is loaded.
struct DestinationSettings {
    std::string destination = "syslog";
    bool openSyslog = true;
    LogFileSettings file;
};

// An absent or empty key gives def; text that is not a number gives 0 through atol.
long number(const CProperties2& props, const char* key, long def) {
    std::string text;
    if (!props.lookup(key, &text) || text.empty()) return def;
    return std::atol(text.c_str());
}

DestinationSettings readSettings() {
    DestinationSettings settings;
    const CProperties2* props = CProperties2::current();
    if (props == nullptr) return settings;
    settings.destination = props->getString("logger.destination", "syslog");
    // One key per program, built from the process's short invocation name.
    const std::string openlogKey = std::string("logger.openlog.") + program_invocation_short_name;
    settings.openSyslog = props->getBool(openlogKey.c_str(), true);
    // The destination value doubles as the file path when it is not "syslog".
    settings.file.path = settings.destination;
    // In MiB; bounded so the byte count cannot overflow (LogFile replaces a limit of 0 or less).
    const long maxMiB = number(*props, "logger.file.maxsize", 512);
    // Example: the default 512 MiB becomes 536870912 bytes.
    settings.file.maxBytes = static_cast<off_t>(maxMiB > (1L << 30) ? (1L << 30) : maxMiB) * 1024 * 1024;
    settings.file.maxCount = static_cast<int>(number(*props, "logger.file.maxcount", 5));
    settings.file.zipSuffix = props->getBool("logger.file.zip.backup", false);
    settings.file.bufferBytes = logFileBufferBytes(number(*props, "logger.file.flush.frequency", 10));
    return settings;
}

// True only when all five fields match, so any changed setting reopens the file.
bool sameFile(const LogFileSettings& a, const LogFileSettings& b) {
    return a.path == b.path && a.maxBytes == b.maxBytes && a.maxCount == b.maxCount &&
           a.zipSuffix == b.zipSuffix && a.bufferBytes == b.bufferBytes;
}

}  // namespace

LogDestination& LogDestination::instance() {
    // Never destroyed: records may arrive while static objects are torn down.
    static LogDestination* destination = new LogDestination;
    return *destination;
}

// Lets other code record that syslog was opened elsewhere, so setUp does not call openlog again.
void LogDestination::noteSyslogOpen() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    syslogOpen_ = true;
}

void LogDestination::setUp(bool force) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Skips the work when already set up, unless forced by a reconfiguration.
        if (setUp_ && !force) return;
    }
    // Read before locking: reading the configuration may itself log.
    const DestinationSettings settings = readSettings();

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    setUp_ = true;
    // openlog runs at most once while syslogOpen_ stays true, even across forced setUps.
    if (!syslogOpen_ && settings.openSyslog) {
        openlog(program_invocation_short_name, LOG_PID, LOG_AUTH);
        syslogOpen_ = true;
    }
    if (settings.destination == "syslog") {
        // Choosing syslog closes any open file.
        file_.reset();
        return;
    }
    // A file is opened only for an absolute path and never for root, which could be led to
    // append to any file on the system.
    if (geteuid() == 0 || settings.destination.empty() || settings.destination[0] != '/') {
        // errno is set so that %m explains the refusal: EPERM for root, EINVAL for an empty or
        // relative path.
        errno = geteuid() == 0 ? EPERM : EINVAL;
        syslog(LOG_ERR, "Could not open %s: %m", settings.destination.c_str());
        file_.reset();
        return;
    }
    // Unchanged settings keep the open file and its buffered lines.
    if (file_ && sameFile(file_->settings(), settings.file)) return;
    file_.reset(new LogFile(settings.file));
    if (!file_->open()) {
        syslog(LOG_ERR, "Could not open %s: %m", settings.destination.c_str());
        file_.reset();
        return;
    }
    // Buffered lines would otherwise be lost when the process exits.
    static std::once_flag atExit;
    // The flush is registered once per process, however many files are opened.
    std::call_once(atExit, [] { std::atexit([] { LogDestination::instance().flush(); }); });
}

void LogDestination::write(int priority, const std::string& text) {
    setUp(false);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // File lines get a lineHeader prefix, while syslog gets the bare text with its priority.
    if (file_)
        file_->writeLine(lineHeader("") + text);
    else
        syslog(priority, "%s", text.c_str());
}

// Skips setUp and any file and goes straight to syslog.
void LogDestination::syslogAtOnce(int priority, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    syslog(priority, "%s", text.c_str());
}

void LogDestination::flush() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (file_) file_->flush();
}

bool LogDestination::fileActive() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return file_ != nullptr;
}

}  // namespace zfw
