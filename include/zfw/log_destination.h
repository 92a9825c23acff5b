// Where the framework logger's records finally go: syslog, or a log file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "zfw/log.h"
#include "zfw/log_file.h"

namespace zfw {

struct ForkGuard;

class LogDestination : public RecordSink {
public:
    static LogDestination& instance();

    // Reads "logger.destination", "logger.openlog.<program>" and the "logger.file." keys from the
    // process-wide configuration (defaults when there is none yet) once, or again when forced.
    void setUp(bool force);
    // Sets up when not done yet, then writes the record to the log file or to syslog.
    void write(int priority, const std::string& text) override;
    bool fileActive() const;
    // Writes out what the log file's write-back buffer holds (also done at exit).
    void flush();
    // The program opened its syslog connection itself (with its own identity): keep it, as
    // another openlog would rename every later record of the program.
    void noteSyslogOpen();
    // Sends text straight to syslog (reports about the logger itself).
    void syslogAtOnce(int priority, const std::string& text);

private:
    friend struct ForkGuard;
    mutable std::recursive_mutex mutex_;
    bool setUp_ = false;
    bool syslogOpen_ = false;
    std::unique_ptr<LogFile> file_;
};

}  // namespace zfw
