// Writing changed properties back into their file, keeping comments and layout.
#include "props_internal.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LOCK_WAITS = 100;
constexpr useconds_t LOCK_WAIT_USEC = 10000;
constexpr time_t LOCK_STALE_SECONDS = 60;
constexpr size_t MAX_LINE = PROPS_LINE_BUFFER - 1;

// Creates the lock file exclusively; -1 when it cannot be had.
int acquireLock(Properties2Handle* h, const std::string& lockPath) {
    int waits = 0;
    for (int attempts = 0; attempts < 10 * LOCK_WAITS; ++attempts) {
        int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
        struct stat st;
        if (::stat(lockPath.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // released meanwhile
            break;
        }
        if (std::time(nullptr) - st.st_atime <= LOCK_STALE_SECONDS) {
            if (++waits > LOCK_WAITS) break;
            ::usleep(LOCK_WAIT_USEC);
        } else if (::unlink(lockPath.c_str()) != 0 && errno != ENOENT) {
            break;  // a stale lock that cannot be removed would be retried forever
        }
    }
    PROPS_TRACE(h, TRACE_ERROR, "Unable to create lock file ", lockPath.c_str(), "\n");
    return -1;
}

int releaseLock(Properties2Handle* h, int fd, const std::string& lockPath) {
    ::close(fd);
    PROPS_TRACE(h, TRACE_DEBUG, "Remove lock file ", lockPath.c_str(), "\n");
    if (::unlink(lockPath.c_str()) != 0) {
        PROPS_TRACE(h, TRACE_ERROR, "Unable to remove lock file ", lockPath.c_str(), "\n");
        return -22;
    }
    return 0;
}

// The line to write for a line of the old file; false when the line is dropped.
bool rewriteLine(Properties2Handle* h, int mode, const std::string& line, std::string* out) {
    *out = line;
    if (line[0] == '#' || line[0] == '!') return true;
    KeyValue kv;
    if (!splitKeyValue(line, &kv)) return true;
    EntriesLock lock(h);
    std::string inFile = kv.value ? processRawValue(transformVariables(h, mode, *kv.value)) : std::string();
    PropEntry* e = findEntry(h, kv.key, ENTRY_PROPERTIES);
    if (e == nullptr) return false;  // deleted since the load
    e->saved = true;
    const std::string current = e->value.value_or("");
    if (current == inFile) return true;
    if (kv.keyText.size() + 2 + current.size() > MAX_LINE) {
        PROPS_TRACE(h, TRACE_ERROR, "Error in allocating memory. Line too long. Ignored.\n");
        return true;
    }
    *out = kv.keyText + ": " + current;
    return true;
}

// Lines of entries that were not in the old file, most recently added first.
std::vector<std::string> newEntryLines(Properties2Handle* h) {
    std::vector<std::string> lines;
    EntriesLock lock(h);
    for (const PropEntry& e : h->entries) {
        if (e.type != ENTRY_PROPERTIES || e.saved) continue;
        std::string value = "<unknown>";
        if (e.raw) value = h->mode == PROPS_MODE_KEEP_REFS ? unExpandText(*e.raw) : *e.raw;
        std::string line = (e.name.empty() ? "<unknown>" : e.name) + ": " + value;
        if (line.size() > MAX_LINE) {
            PROPS_TRACE(h, TRACE_ERROR, "Error in allocating memory. Line too long. Skipped.\n");
            continue;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool writeLine(Properties2Handle* h, FILE* out, const std::string& line, const char* what) {
    PROPS_TRACE(h, TRACE_DEBUG, what, line.c_str(), "\n");
    return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fputc('\n', out) != EOF;
}

// Copies the old file into out with the changes applied; 0 or -5.
int writeMerged(Properties2Handle* h, FILE* in, FILE* out) {
    int mode;
    {
        EntriesLock lock(h);
        mode = h->mode;
        for (PropEntry& e : h->entries) e.saved = false;
    }
    bool lastEmpty = false;
    std::string line, written;
    for (;;) {
        int rc = readLogicalLine(in, false, &line);
        if (rc < 0) return -5;
        if (rc == 0 || line.empty()) {
            // the end of the old file reads as one more empty line; runs of empty lines become one
            if (!lastEmpty && !writeLine(h, out, std::string(), "Save line from old config: ")) return -5;
            lastEmpty = true;
            if (rc == 0) break;
            continue;
        }
        lastEmpty = false;
        if (rewriteLine(h, mode, line, &written) && !writeLine(h, out, written, "Save line from old config: "))
            return -5;
    }
    for (const std::string& l : newEntryLines(h))
        if (!writeLine(h, out, l, "Save line from memory: ")) return -5;
    return 0;
}

}  // namespace

int saveProperties(Properties2Handle* h, const char* path) {
    const std::string target = path;
    const std::string tmpPath = target + ".new";
    const std::string lockPath = target + ".lock";
    int lockFd = acquireLock(h, lockPath);
    if (lockFd < 0) return -22;
    int result = 0;
    FILE* in = std::fopen(target.c_str(), "re");
    int outFd = -1;
    FILE* out = nullptr;
    if (in == nullptr) {
        PROPS_TRACE(h, TRACE_ERROR, "Unable to open config file ", target.c_str(), "\n");
        result = -22;
    } else if ((outFd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) < 0 ||
               (out = ::fdopen(outFd, "w")) == nullptr) {
        PROPS_TRACE(h, TRACE_ERROR, "Unable to open temporary config file ", tmpPath.c_str(), "\n");
        if (outFd >= 0) ::close(outFd);
        result = -22;
    } else {
        try {
            result = writeMerged(h, in, out);
        } catch (const std::bad_alloc&) {
            result = -12;
        }
        // The old file is replaced only by a completely written new one, in one rename.
        if (result == 0 && (std::fflush(out) != 0 || ::fchmod(outFd, 0644) != 0 || ::fsync(outFd) != 0)) result = -5;
        if (std::fclose(out) != 0 && result == 0) result = -5;
        if (result == 0 && ::rename(tmpPath.c_str(), target.c_str()) != 0) result = -5;
        if (result != 0) ::unlink(tmpPath.c_str());
    }
    if (in) std::fclose(in);
    int unlockResult = releaseLock(h, lockFd, lockPath);
    return result != 0 ? result : unlockResult;
}

int saveProperty(Properties2Handle* h, const char* path) {
    if (!propsValid(h)) return -22;
    return saveProperties(h, path ? path : PROPS_MAIN_CONFIG);
}
