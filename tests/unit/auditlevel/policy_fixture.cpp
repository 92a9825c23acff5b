/*
 * Implements the policy-test helpers: a scratch directory with file writing and removal, file
 * reading, capture of logger records, and AuditLevelContext. AuditLevelContext writes a
 * configuration that logs at DEBUG to client.log in the scratch directory and points the daemon
 * socket at a path that does not exist. It then initialises a ClientContext from that file. The
 * ScratchDir must outlive any AuditLevelContext built on it, since the configuration and log live
 * there.
 */
#include "policy_fixture.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lrpc2/client_context.h"
#include "zcxfw/cx_auditlevel.h"

namespace policytest {

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/zcx-policy-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits a directory's entries before the directory itself, so each directory is
    // empty when removed; FTW_PHYS removes symlinks instead of following them.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::write(const std::string& name, const std::string& content,
                              mode_t mode) const {
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    // chmod after writing sets the exact mode, unaffected by the umask; the world-writable list
    // test depends on getting 0666.
    chmod(full.c_str(), mode);
    return full;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The previous sink is restored by the destructor, so nested captures must end in reverse order of
// creation.
RecordCapture::RecordCapture() : previous_(zfw::Logger::setRecordSink(this)) {}

RecordCapture::~RecordCapture() { zfw::Logger::setRecordSink(previous_); }

void RecordCapture::write(int, const std::string& text) {
    // write and records lock the same mutex, so reading records never sees a half-finished
    // push_back.
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(text);
}

std::vector<std::string> RecordCapture::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

bool RecordCapture::contains(const std::string& text) const {
    // Searches a copy returned by records(), so the lock is not held during the search.
    for (const std::string& record : records()) {
        if (record.find(text) != std::string::npos) return true;
    }
    return false;
}

AuditLevelContext::AuditLevelContext(const ScratchDir& dir, const std::string& config)
    : ctx_(new ClientContext{}), logPath_(dir.path() + "/client.log") {
    // Creates the log file empty, so log() returns "" rather than failing before anything is
    // logged.
    dir.write("client.log", "");
    std::string settings = "log = DEBUG\n"
                           "cxd.socket = " + dir.path() + "/no-daemon\n"
                           "auditlevel.logdest = file " + logPath_ + "\n";
    std::string path = dir.write("zandrelcx.conf", settings + config);
    if (initAuditLevelContextFromFile(ctx_, path.c_str()) != 0) {
        throw std::runtime_error("audit-level context could not be created");
    }
}

AuditLevelContext::~AuditLevelContext() {
    // The context's resources are released before the ClientContext itself is freed.
    releaseAuditLevelContext(ctx_);
    delete ctx_;
}

std::string AuditLevelContext::log() const { return readFile(logPath_); }

}  // namespace policytest
