// Scratch files and log capture for the policy tests.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "zfw/log.h"

struct ClientContext;

namespace policytest {

// A private directory under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes name (relative to the directory) and returns its full path.
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0644) const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);

// Collects the records of the framework logger while it lives.
class RecordCapture : public zfw::RecordSink {
public:
    RecordCapture();
    ~RecordCapture() override;
    void write(int priority, const std::string& text) override;
    std::vector<std::string> records() const;
    bool contains(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
    zfw::RecordSink* previous_;
};

// An audit-level context on a configuration written into dir: the given text plus settings that
// send the client log to a file in dir at DEBUG and keep the daemon socket out of reach.
class AuditLevelContext {
public:
    AuditLevelContext(const ScratchDir& dir, const std::string& config);
    ~AuditLevelContext();
    AuditLevelContext(const AuditLevelContext&) = delete;
    AuditLevelContext& operator=(const AuditLevelContext&) = delete;
    ClientContext* get() { return ctx_; }
    // What the client log wrote so far.
    std::string log() const;

private:
    ClientContext* ctx_;
    std::string logPath_;
};

}  // namespace policytest
