/*
 * Keeps one append-only record file per session in a private spool directory, and a running byte
 * count of that directory so Status can refuse writes while the file system is short of room or
 * the spool is at its size limit. Open prepares the directory and makes the first count. Create
 * and Load put sessions into the map that Find, FindOpen, Sessions and Close work on. Append and
 * AppendClientLog add their bytes to the count between rescans. Load rebuilds a session's uid,
 * gid, user, token and last sequence number by reading back its record's entries.
 */
#include "spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon_log.h"
#include "record_format.h"
#include "zfw/file_util.h"

namespace cxd {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// While the spool is at its maximum, Status rescans the directory at most once per this many
// milliseconds.
constexpr int64_t kRecountEveryMs = 200;

// The monotonic clock keeps the recount spacing unaffected by wall-clock changes; tv_sec 5 with
// tv_nsec 250000000 gives 5250.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Makes every prefix that ends before a '/' and then the whole path, so "/var/spool/cxd" makes
// "/var" and "/var/spool" with 0755 and "/var/spool/cxd" with 0700. Starting at 1 skips the empty
// prefix of an absolute path. EEXIST is accepted and leaves an existing mode as it is, which is
// why Open checks the type, owner and mode afterwards.
bool MakeDirectories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), at == path.size() ? 0700 : 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}


// Only lowercase digits count; an uppercase one yields -1, and FromHex then rejects the whole
// text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns each pair of digits into one byte, so "0a1f" gives {0x0a, 0x1f}. Any bad digit returns an
// empty vector, which Load treats as a record with no usable token. A lone final character is
// ignored.
std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 1 < text.size(); at += 2) {
        const int high = HexValue(text[at]);
        const int low = HexValue(text[at + 1]);
        if (high < 0 || low < 0) return {};
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

}  // namespace

// isxdigit takes either case; the unsigned char cast keeps negative chars out of its domain.
// Because '/' fails this check, Find never builds a record path from an id containing one.
bool IsSessionId(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Syncs each record still open before closing it; unlike Close, failures go unlogged here.
Spool::~Spool() {
    for (auto& entry : sessions_) {
        if (entry.second->fd >= 0) {
            fsync(entry.second->fd);
            close(entry.second->fd);
        }
    }
}

bool Spool::Open(const std::string& directory, std::string* error) {
    if (!MakeDirectories(directory)) {
        *error = "cannot create the spool directory " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat does not follow a symlink, so a symlink at the spool path is refused as not a
    // directory.
    if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "the spool " + directory + " is not a directory";
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = "the spool directory " + directory + " belongs to uid " + std::to_string(info.st_uid) +
                 ", not to cxd's user";
        return false;
    }
    // Masking with 07777 makes setuid, setgid or sticky bits count as a difference; chmod runs
    // only when the mode is not exactly 0700.
    if ((info.st_mode & 07777) != 0700 && chmod(directory.c_str(), 0700) != 0) {
        *error = "cannot make the spool directory " + directory + " private: " + std::strerror(errno);
        return false;
    }
    // Set only after every check passes, so a failed Open leaves the previous directory in place.
    directory_ = directory;
    CountUsage();
    return true;
}

// What the spool holds, files removed or added by others included.
void Spool::CountUsage() {
    used_ = 0;
    // Only regular files are summed, not followed through symlinks; subdirectories, "." and ".."
    // add nothing. If the directory cannot be opened the total stays 0, but the count time is
    // still taken.
    if (DIR* dir = opendir(directory_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            struct stat file {};
            if (fstatat(dirfd(dir), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode)) {
                used_ += static_cast<uint64_t>(file.st_size);
            }
        }
        closedir(dir);
    }
    countedAtMs_ = NowMs();
}

// 100 MiB becomes 104857600 bytes; a limit of 0 switches that check off in Status.
void Spool::SetLimits(uint64_t minFreeMiB, uint64_t maxSizeMiB) {
    minFree_ = minFreeMiB * kMiB;
    maxSize_ = maxSizeMiB * kMiB;
}

// Asked afresh for every status: the space others use changes at any moment.
uint64_t Spool::FreeBytes() {
    struct statvfs fs {};
    // f_bavail counts the blocks available to unprivileged users. A failed statvfs gives 0, so
    // while a minimum is set Status reports no space.
    return statvfs(directory_.c_str(), &fs) == 0 ? static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
}

int32_t Spool::Status() {
    // The free-space check comes first, so a spool that is both short of room and at its maximum
    // reports 1.
    if (minFree_ > 0 && FreeBytes() < minFree_) return kSpoolNoSpace;
    // At the limit, count again now and then: an administrator may have made room.
    if (maxSize_ > 0 && used_ >= maxSize_ && NowMs() - countedAtMs_ >= kRecountEveryMs) CountUsage();
    if (maxSize_ > 0 && used_ >= maxSize_) return kSpoolTooBig;
    return kSpoolOk;
}

Session* Spool::Create(const std::string& id, const std::string& firstEntry, int32_t* status) {
    *status = Status();
    if (*status != kSpoolOk) return nullptr;
    const std::string path = RecordPath(id);
    // O_EXCL makes an existing record for this id fail the create, and any failure to open is
    // reported as status 1.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Log(kError, "cannot create the session record %s: %s", path.c_str(), std::strerror(errno));
        *status = kSpoolNoSpace;
        return nullptr;
    }
    auto session = std::make_unique<Session>();
    session->id = id;
    session->fd = fd;
    // The header and the first entry go through a single Append, so fileSize covers both. If that
    // Append fails, the truncated file is removed.
    std::string bytes(kRecordMagic, sizeof(kRecordMagic));
    bytes += firstEntry;
    *status = Append(*session, bytes);
    if (*status != kSpoolOk) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    Session* result = session.get();
    sessions_[id] = std::move(session);
    return result;
}

int32_t Spool::Append(Session& session, const std::string& entries) {
    if (!zfw::WriteAll(session.fd, entries.data(), entries.size())) {
        const int error = errno;
        // Cut back whatever part of the entries reached the file.
        if (ftruncate(session.fd, static_cast<off_t>(session.fileSize)) != 0) {
            Log(kError, "cannot cut back the record of session %s: %s", session.id.c_str(), std::strerror(errno));
        }
        // A full disk or an exhausted quota is logged as a warning and any other error as an
        // error; both return 1.
        Log(error == ENOSPC || error == EDQUOT ? kWarning : kError, "cannot write the record of session %s: %s",
            session.id.c_str(), std::strerror(error));
        return kSpoolNoSpace;
    }
    session.fileSize += entries.size();
    session.dirty = true;
    used_ += entries.size();
    return kSpoolOk;
}

void Spool::AppendClientLog(const std::string& line) {
    // Opened and closed for each line. Its bytes count toward used_ and therefore against the
    // maximum size.
    const std::string path = directory_ + "/client.log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Log(kError, "cannot open %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    if (zfw::WriteAll(fd, line.data(), line.size())) {
        used_ += line.size();
    } else {
        Log(kError, "cannot write %s: %s", path.c_str(), std::strerror(errno));
    }
    close(fd);
}

Session* Spool::FindOpen(const std::string& id) {
    auto found = sessions_.find(id);
    return found != sessions_.end() ? found->second.get() : nullptr;
}

Session* Spool::Find(const std::string& id) {
    auto found = sessions_.find(id);
    if (found != sessions_.end()) return found->second.get();
    return IsSessionId(id) ? Load(id) : nullptr;
}

Session* Spool::Load(const std::string& id) {
    const std::string path = RecordPath(id);
    // O_APPEND makes later Appends land after any truncation below. A missing record returns null
    // without a log entry.
    const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    auto session = std::make_unique<Session>();
    session->id = id;
    session->fd = fd;
    RecordReader reader(fd);
    bool started = false;
    // A bad header becomes kCorrupt, so the loop is skipped and the session is refused as having
    // no start.
    RecordReader::Result result = reader.ReadHeader() ? reader.Next() : RecordReader::kCorrupt;
    for (; result == RecordReader::kEntry; result = reader.Next()) {
        const std::vector<uint8_t>& payload = reader.payload();
        switch (reader.type()) {
            case EntryType::kStart: {
                Attributes attributes;
                // Only the first start entry that decodes is used; later ones are ignored.
                if (started || !DecodeAttributes(payload.data(), payload.size(), &attributes)) break;
                started = true;
                session->uid = static_cast<uid_t>(std::strtoul(AttributeOf(attributes, "uid").c_str(), nullptr, 10));
                session->gid = static_cast<gid_t>(std::strtoul(AttributeOf(attributes, "gid").c_str(), nullptr, 10));
                session->user = AttributeOf(attributes, "user");
                session->token = FromHex(AttributeOf(attributes, "token"));
                break;
            }
            case EntryType::kData: {
                DataEntry data;
                // lastSequence becomes the largest sequence seen in data and winsize entries,
                // whatever order they appear in.
                if (DecodeData(payload.data(), payload.size(), &data) && data.sequence > session->lastSequence) {
                    session->lastSequence = data.sequence;
                }
                break;
            }
            case EntryType::kWinsize: {
                WinsizeEntry winsize;
                if (DecodeWinsize(payload.data(), payload.size(), &winsize) &&
                    winsize.sequence > session->lastSequence) {
                    session->lastSequence = winsize.sequence;
                }
                break;
            }
            case EntryType::kEnd: session->ended = true; break;
            default: break;
        }
    }
    // Without a start entry and a token the session cannot be continued, so its fd is closed and
    // nothing enters the map.
    if (!started || session->token.empty()) {
        Log(kWarning, "the record %s has no usable start; it cannot be continued", path.c_str());
        close(fd);
        return nullptr;
    }
    session->fileSize = reader.GoodLength();
    // Reading stopped on anything but a clean end, so the file is cut back to the part the reader
    // accepted, and appends follow the last whole entry. If the cut fails the session is refused.
    if (result != RecordReader::kEnd) {
        struct stat info {};
        fstat(fd, &info);
        Log(kWarning, "the record %s ends in a damaged entry; cutting it from %lld to %llu bytes", path.c_str(),
            static_cast<long long>(info.st_size), static_cast<unsigned long long>(session->fileSize));
        if (ftruncate(fd, static_cast<off_t>(session->fileSize)) != 0) {
            Log(kError, "cannot cut back %s: %s", path.c_str(), std::strerror(errno));
            close(fd);
            return nullptr;
        }
    }
    Session* loaded = session.get();
    sessions_[id] = std::move(session);
    return loaded;
}

void Spool::Close(Session& session) {
    if (session.fd >= 0) {
        // A failed sync is logged, but the record is still closed and the session forgotten.
        if (fsync(session.fd) != 0) Log(kError, "cannot sync the record of session %s", session.id.c_str());
        close(session.fd);
    }
    sessions_.erase(session.id);  // `session` is gone from here on
}

// The pointers stay valid until Close removes a session or the Spool is destroyed.
std::vector<Session*> Spool::Sessions() {
    std::vector<Session*> out;
    for (auto& entry : sessions_) out.push_back(entry.second.get());
    return out;
}

}  // namespace cxd
