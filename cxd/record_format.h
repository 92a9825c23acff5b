// The session record: one file per session, a fixed header and then one entry per event. An entry
// is its type (1 byte), its payload length (32 bits), its time (microseconds since the epoch, 64
// bits), all little-endian, then the payload. Data keeps every byte as the client sent it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cxd {

constexpr char kRecordMagic[8] = {'C', 'X', 'D', 'R', 'E', 'C', '1', '\n'};
constexpr size_t kEntryHeaderSize = 13;
// An entry's payload is never larger (the largest frame a client may send is smaller).
constexpr uint32_t kMaxEntryPayload = 16u * 1024u * 1024u;

enum class EntryType : uint8_t {
    kStart = 1,    // attributes of the session and of the client that started it
    kData = 2,     // stream, sequence number, bytes
    kWinsize = 3,  // sequence number, columns, rows, x pixels, y pixels
    kPgid = 4,     // the shell's process id
    kResume = 5,   // attributes of the client that resumed the session
    kEnd = 6,      // the value the client sent
};

enum Stream : uint8_t { kStreamOutput = 0, kStreamInput = 1, kStreamError = 2 };

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct DataEntry {
    uint8_t stream = 0;
    uint64_t sequence = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

struct WinsizeEntry {
    uint64_t sequence = 0;
    int32_t columns = 0, rows = 0, xPixels = 0, yPixels = 0;
};

// Encoding (appends one whole entry to `out`).
void EncodeAttributesEntry(EntryType type, uint64_t timeUs, const Attributes& attributes, std::string* out);
void EncodeDataEntry(uint64_t timeUs, uint8_t stream, uint64_t sequence, const void* bytes, size_t length,
                     std::string* out);
void EncodeWinsizeEntry(uint64_t timeUs, const WinsizeEntry& winsize, std::string* out);
void EncodePgidEntry(uint64_t timeUs, int32_t pid, std::string* out);
void EncodeEndEntry(uint64_t timeUs, uint64_t value, std::string* out);

// Decoding of a payload; false when it does not have the entry type's shape.
bool DecodeAttributes(const uint8_t* payload, size_t length, Attributes* attributes);
bool DecodeData(const uint8_t* payload, size_t length, DataEntry* data);
bool DecodeWinsize(const uint8_t* payload, size_t length, WinsizeEntry* winsize);
bool DecodeInt32(const uint8_t* payload, size_t length, int32_t* value);
bool DecodeUInt64(const uint8_t* payload, size_t length, uint64_t* value);

// The value of an attribute, or "" when it is missing.
std::string AttributeOf(const Attributes& attributes, const std::string& key);

// Reads the entries of a record file in order. Nothing in the file is trusted: lengths are
// bounded, types are checked, and an entry cut short by a crash is reported as the end of what
// can be used.
class RecordReader {
public:
    enum Result { kEntry, kEnd, kTruncated, kCorrupt };

    explicit RecordReader(int fd);
    // Checks the file header; false when the file is not a session record.
    bool ReadHeader();
    // kEntry with the entry in type/timeUs/payload; kEnd at a clean end of file; kTruncated when
    // the file ends inside an entry; kCorrupt for an entry that cannot be one.
    Result Next();
    EntryType type() const { return type_; }
    uint64_t timeUs() const { return timeUs_; }
    const std::vector<uint8_t>& payload() const { return payload_; }
    // Where the last complete entry ends: the length a damaged record can be cut back to.
    uint64_t GoodLength() const { return good_; }

private:
    bool ReadExactly(void* buffer, size_t length, size_t* got);
    int fd_;
    uint64_t offset_ = 0;
    uint64_t good_ = 0;
    EntryType type_ = EntryType::kStart;
    uint64_t timeUs_ = 0;
    std::vector<uint8_t> payload_;
};

}  // namespace cxd
