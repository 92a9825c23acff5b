// The spool: one record file per session under the spool directory (root only, 0700), the
// sessions cxd has open, and the statuses that tell clients the spool is short of room.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cxd {

struct Session {
    std::string id;  // the 36-character session id; the record is <id>.cxr
    std::vector<uint8_t> token;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
    int fd = -1;
    uint64_t fileSize = 0;      // bytes of the record written so far
    uint64_t lastSequence = 0;  // highest sequence number recorded; 0 before any
    bool ended = false;
    bool dirty = false;      // written since the last sync
    uint64_t owner = 0;      // serial of the connection that may add to it; 0 none
};

// Spool statuses as clients get them.
enum SpoolStatus : int32_t { kSpoolOk = 0, kSpoolNoSpace = 1, kSpoolTooBig = 2 };

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Creates the directory when missing, refuses one that is not a directory of this user's
    // own, sets it to 0700 and adds up what it holds.
    bool Open(const std::string& directory, std::string* error);
    const std::string& Directory() const { return directory_; }
    void SetLimits(uint64_t minFreeMiB, uint64_t maxSizeMiB);
    // 1 while free space is below the minimum, 2 while the spool holds its maximum, else 0.
    int32_t Status();
    uint64_t UsedBytes() const { return used_; }

    // A new record holding `firstEntry`; null with *status 1 (or 2) when it cannot be written.
    Session* Create(const std::string& id, const std::string& firstEntry, int32_t* status);
    // An open session, or the record of one from an earlier run of cxd (a torn last entry is cut
    // off); null when there is none or it cannot be used.
    Session* Find(const std::string& id);
    // An open session only; never opens a record.
    Session* FindOpen(const std::string& id);
    // Appends whole entries; on failure nothing of them stays in the record and the status
    // says why (1 for a full file system or a write error).
    int32_t Append(Session& session, const std::string& entries);
    // Appends to the spool's client-log file.
    void AppendClientLog(const std::string& line);
    // Syncs and closes a session's record and forgets the session.
    void Close(Session& session);
    std::vector<Session*> Sessions();
    std::string RecordPath(const std::string& id) const { return directory_ + "/" + id + ".cxr"; }

private:
    Session* Load(const std::string& id);
    uint64_t FreeBytes();
    void CountUsage();
    std::string directory_;
    uint64_t minFree_ = 0;
    uint64_t maxSize_ = 0;
    uint64_t used_ = 0;
    int64_t countedAtMs_ = -1;
    std::map<std::string, std::unique_ptr<Session>> sessions_;
};

// A session id text is 36 characters of hex digits with hyphens at 8, 13, 18 and 23.
bool IsSessionId(const std::string& text);

}  // namespace cxd
