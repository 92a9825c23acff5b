/*
 * Encodes session-record entries into byte strings and reads them back from a record file. Every
 * entry starts with the 13-byte header written by PutHeader, and each Encode function appends one
 * whole entry to the caller's string. The Decode functions check a payload's shape against its
 * type. RecordReader reads with pread at its own offset, so ReadHeader must come first to step
 * over the magic. Next then returns entries in file order and tracks where the last whole entry
 * ends.
 */
#include "record_format.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cxd {
namespace {

// Little-endian: the least significant byte is written first.
void PutUInt32(uint32_t value, std::string* out) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

void PutUInt64(uint64_t value, std::string* out) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Rebuilds the value from the most significant byte down, the inverse of PutUInt32.
uint32_t GetUInt32(const uint8_t* p) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

uint64_t GetUInt64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// Writes the entry header; the caller appends exactly `length` payload bytes.
void PutHeader(EntryType type, uint64_t timeUs, size_t length, std::string* out) {
    out->push_back(static_cast<char>(type));
    // The length is stored in 32 bits, and the reader rejects anything over kMaxEntryPayload.
    PutUInt32(static_cast<uint32_t>(length), out);
    PutUInt64(timeUs, out);
}

// Types 1 to 6, kStart through kEnd; any other byte makes the entry corrupt.
bool KnownType(uint8_t type) {
    return type >= static_cast<uint8_t>(EntryType::kStart) && type <= static_cast<uint8_t>(EntryType::kEnd);
}

}  // namespace

void EncodeAttributesEntry(EntryType type, uint64_t timeUs, const Attributes& attributes, std::string* out) {
    std::string payload;
    for (const auto& [key, value] : attributes) {
        // The key length is a single byte, so keys longer than 255 bytes are cut to their first
        // 255.
        const size_t keyLength = key.size() < 255 ? key.size() : 255;
        payload.push_back(static_cast<char>(keyLength));
        payload.append(key, 0, keyLength);
        PutUInt32(static_cast<uint32_t>(value.size()), &payload);
        payload += value;
    }
    PutHeader(type, timeUs, payload.size(), out);
    *out += payload;
}

void EncodeDataEntry(uint64_t timeUs, uint8_t stream, uint64_t sequence, const void* bytes, size_t length,
                     std::string* out) {
    // The payload is 1 stream byte and 8 sequence bytes, then the data, so 100 bytes of output
    // make a 109-byte payload.
    PutHeader(EntryType::kData, timeUs, 9 + length, out);
    out->push_back(static_cast<char>(stream));
    PutUInt64(sequence, out);
    if (length > 0) out->append(static_cast<const char*>(bytes), length);
}

void EncodeWinsizeEntry(uint64_t timeUs, const WinsizeEntry& w, std::string* out) {
    PutHeader(EntryType::kWinsize, timeUs, 24, out);
    PutUInt64(w.sequence, out);
    for (int32_t value : {w.columns, w.rows, w.xPixels, w.yPixels}) PutUInt32(static_cast<uint32_t>(value), out);
}

void EncodePgidEntry(uint64_t timeUs, int32_t pid, std::string* out) {
    PutHeader(EntryType::kPgid, timeUs, 4, out);
    PutUInt32(static_cast<uint32_t>(pid), out);
}

void EncodeEndEntry(uint64_t timeUs, uint64_t value, std::string* out) {
    PutHeader(EntryType::kEnd, timeUs, 8, out);
    PutUInt64(value, out);
}

bool DecodeAttributes(const uint8_t* payload, size_t length, Attributes* attributes) {
    attributes->clear();
    size_t at = 0;
    while (at < length) {
        const size_t keyLength = payload[at++];
        // There must be room for the key and the 4-byte value length. The subtraction cannot
        // underflow because at never passes length.
        if (length - at < keyLength + 4) return false;
        std::string key(reinterpret_cast<const char*>(payload + at), keyLength);
        at += keyLength;
        const uint32_t valueLength = GetUInt32(payload + at);
        at += 4;
        if (length - at < valueLength) return false;
        attributes->emplace_back(std::move(key), std::string(reinterpret_cast<const char*>(payload + at), valueLength));
        at += valueLength;
    }
    return true;
}

bool DecodeData(const uint8_t* payload, size_t length, DataEntry* data) {
    if (length < 9 || payload[0] > kStreamError) return false;
    data->stream = payload[0];
    data->sequence = GetUInt64(payload + 1);
    // bytes points into the caller's payload and is only valid while that buffer lives; with
    // RecordReader, that means until the next Next().
    data->bytes = payload + 9;
    data->length = length - 9;
    return true;
}

bool DecodeWinsize(const uint8_t* payload, size_t length, WinsizeEntry* w) {
    if (length != 24) return false;
    w->sequence = GetUInt64(payload);
    w->columns = static_cast<int32_t>(GetUInt32(payload + 8));
    w->rows = static_cast<int32_t>(GetUInt32(payload + 12));
    w->xPixels = static_cast<int32_t>(GetUInt32(payload + 16));
    w->yPixels = static_cast<int32_t>(GetUInt32(payload + 20));
    return true;
}

bool DecodeInt32(const uint8_t* payload, size_t length, int32_t* value) {
    if (length != 4) return false;
    *value = static_cast<int32_t>(GetUInt32(payload));
    return true;
}

bool DecodeUInt64(const uint8_t* payload, size_t length, uint64_t* value) {
    if (length != 8) return false;
    *value = GetUInt64(payload);
    return true;
}

std::string AttributeOf(const Attributes& attributes, const std::string& key) {
    for (const auto& [name, value] : attributes) {
        if (name == key) return value;
    }
    return "";
}

RecordReader::RecordReader(int fd) : fd_(fd) {}

bool RecordReader::ReadExactly(void* buffer, size_t length, size_t* got) {
    *got = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (*got < length) {
        // pread does not move the descriptor's offset; offset_ alone decides where each read
        // starts.
        const ssize_t n = pread(fd_, bytes + *got, length - *got, static_cast<off_t>(offset_ + *got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        *got += static_cast<size_t>(n);
    }
    // offset_ moves by whatever was read, even on a short read, but good_ is only set by the
    // callers after a whole header or entry.
    offset_ += *got;
    return *got == length;
}

bool RecordReader::ReadHeader() {
    char magic[sizeof(kRecordMagic)];
    size_t got = 0;
    if (!ReadExactly(magic, sizeof(magic), &got) || std::memcmp(magic, kRecordMagic, sizeof(magic)) != 0) {
        return false;
    }
    good_ = offset_;
    return true;
}

RecordReader::Result RecordReader::Next() {
    uint8_t header[kEntryHeaderSize];
    size_t got = 0;
    // No bytes at all is a clean end; part of a header means the file was cut off inside an entry.
    if (!ReadExactly(header, sizeof(header), &got)) return got == 0 ? kEnd : kTruncated;
    if (!KnownType(header[0])) return kCorrupt;
    const uint32_t length = GetUInt32(header + 1);
    // The length is checked before resizing, so a damaged length can never ask for more than 16
    // MiB.
    if (length > kMaxEntryPayload) return kCorrupt;
    payload_.resize(length);
    if (!ReadExactly(payload_.data(), length, &got)) return kTruncated;
    type_ = static_cast<EntryType>(header[0]);
    timeUs_ = GetUInt64(header + 5);
    // good_ advances only after the whole payload is in, so GoodLength leaves out a cut-off last
    // entry.
    good_ = offset_;
    return kEntry;
}

}  // namespace cxd
