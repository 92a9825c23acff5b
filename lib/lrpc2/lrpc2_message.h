// LRPC2 messages: building a frame field by field, validating a received frame and reading it back.
#pragma once

#include <cstddef>
#include <cstdint>

struct Lrpc2MessageTable;

// Result codes of the codec; 0 is success.
enum Lrpc2MsgCode {
    LRPC2_MSG_OK = 0,
    LRPC2_MSG_NO_MEMORY = 200,
    LRPC2_MSG_UNEXPECTED_DATA = 201,
    LRPC2_MSG_WRONG_TYPE = 202,
    LRPC2_MSG_AT_END = 203,
    LRPC2_MSG_NOT_COMPLETED = 204,
    LRPC2_MSG_INVALID = 205,
};

// Field type tags on the wire.
enum Lrpc2Tag : uint8_t {
    LRPC2_TAG_END = 0,
    LRPC2_TAG_BOOL = 1,
    LRPC2_TAG_INT32 = 2,
    LRPC2_TAG_UINT32 = 3,
    LRPC2_TAG_STRING = 4,
    LRPC2_TAG_STRING2 = 5,
    LRPC2_TAG_BLOB = 6,
    LRPC2_TAG_LIST = 7,
    LRPC2_TAG_PAIRS = 8,
};

enum Lrpc2MsgState : uint32_t {
    LRPC2_STATE_RELEASED = 0,
    LRPC2_STATE_BUILDING = 16,
    LRPC2_STATE_INVALID = 17,
    LRPC2_STATE_READABLE = 32,
};

// Bits of Lrpc2Message::flags.
enum : uint32_t { LRPC2_MSG_SENSITIVE = 1u << 0, LRPC2_MSG_ONE_WAY = 1u << 1 };

// Open-aggregate bits while building.
enum : uint32_t { LRPC2_OPEN_LIST = 1u << 0, LRPC2_OPEN_PAIRS = 1u << 1 };

constexpr uint32_t LRPC2_MAGIC = 0xABCD8012u;
constexpr uint32_t LRPC2_NULL_LENGTH = 0xFFFFFFFFu;   // length of a null string, blob or item
constexpr uint32_t LRPC2_FRAME_HEADER_SIZE = 8;       // magic and frame length
constexpr uint32_t LRPC2_MIN_FRAME_SIZE = 11;         // header, id and end tag
constexpr uint32_t LRPC2_BUFFER_START_CAPACITY = 512;

// The growing byte buffer a message is built in (defined in lrpc2_buffer.h).
struct Lrpc2Buffer {
    uint8_t* start;
    uint8_t* pos;
    uint8_t* end;
    uint32_t capacity;
    bool sensitive;  // zero every block before it goes back to the allocator, growth included
};

struct Lrpc2Message {
    uint32_t state;  // Lrpc2MsgState
    const Lrpc2MessageTable* table;
    uint32_t flags;    // LRPC2_MSG_SENSITIVE, LRPC2_MSG_ONE_WAY
    uint32_t reserve;  // bytes in front of the id; 8 = room for the frame header
    // While building.
    uint32_t openBits;
    uint32_t openCount;
    uint32_t openCountPos;
    Lrpc2Buffer buffer;
    // While readable; the message owns [dataStart, dataEnd).
    uint8_t* dataStart;
    uint8_t* dataEnd;
    const uint8_t* cursor;
};

// A key/value pair handed to Lrpc2MsgAddPairs; the array ends with {nullptr, nullptr}.
struct Lrpc2KeyValue {
    const char* key;
    const char* value;
};

// A pair read by Lrpc2MsgGetPairs; the array ends with {nullptr, nullptr}.
struct Lrpc2Pair {
    char* key;
    char* value;
};

// An item read by Lrpc2MsgGetBlobList; the array ends with {0, nullptr}. A null item on the wire
// reads as {LRPC2_NULL_LENGTH, nullptr}; an empty item as {0, pointer to a zero byte}.
struct Lrpc2BlobItem {
    uint32_t length;
    uint8_t* data;
};

// ---- Building ----
// Null with *code 205 (no table or id not in it, or id above 0xFFFF) or 200.
Lrpc2Message* Lrpc2MsgCreate(uint32_t id, const Lrpc2MessageTable* table, uint32_t reserve,
                             int* code);
int Lrpc2MsgAddBool(Lrpc2Message* msg, bool value);
int Lrpc2MsgAddInt32(Lrpc2Message* msg, int32_t value);
int Lrpc2MsgAddUInt32(Lrpc2Message* msg, uint32_t value);
// Null is written as a null string. A text of 0xFFFFFFFF bytes or more is refused with 201.
int Lrpc2MsgAddString(Lrpc2Message* msg, const char* text);
// Null data is a null blob; a length of 0xFFFFFFFF or more is refused with 201.
int Lrpc2MsgAddBlob(Lrpc2Message* msg, const void* data, size_t length);
// A null-terminated array of texts as one list; a null array gives 201.
int Lrpc2MsgAddStringList(Lrpc2Message* msg, const char* const* texts);
int Lrpc2MsgBeginList(Lrpc2Message* msg);
// Null is written as an empty item.
int Lrpc2MsgAddListString(Lrpc2Message* msg, const char* text);
// Null or empty is written as a null item.
int Lrpc2MsgAddListBlob(Lrpc2Message* msg, const void* data, size_t length);
int Lrpc2MsgAddPairs(Lrpc2Message* msg, const Lrpc2KeyValue* pairs);
int Lrpc2MsgBeginPairs(Lrpc2Message* msg);
// Either text may be null; both null gives 202.
int Lrpc2MsgAddPair(Lrpc2Message* msg, const char* key, const char* value);
int Lrpc2MsgComplete(Lrpc2Message* msg);
// The whole frame of a readable message, reserved header area included (writable, so the
// transport can fill in the header in place).
int Lrpc2MsgGetFrame(Lrpc2Message* msg, uint8_t** data, uint32_t* length);

// ---- Reading ----
// Validates data[reserve, size) before allocating anything. With copy set the message takes a
// private copy; without it the message takes over `data`, which must come from malloc(), and
// frees it on release. On failure the caller keeps `data`.
Lrpc2Message* Lrpc2MsgParse(uint8_t* data, size_t size, bool copy, const Lrpc2MessageTable* table,
                            uint32_t reserve, int* code);
// True when the frame data[reserve, size) is well formed.
bool Lrpc2MsgValidate(const uint8_t* data, size_t size, uint32_t reserve);
int Lrpc2MsgGetId(const Lrpc2Message* msg, uint16_t* id);
// 1 when one-way, 0 when not, 205 when the message is not readable.
int Lrpc2MsgIsOneWay(const Lrpc2Message* msg);
// The sensitive flag; false for null. Pass it as the wipe flag when releasing what was read.
bool Lrpc2MsgIsSensitive(const Lrpc2Message* msg);
int Lrpc2MsgGetBool(Lrpc2Message* msg, bool* value);
int Lrpc2MsgGetInt32(Lrpc2Message* msg, int32_t* value);
int Lrpc2MsgGetUInt32(Lrpc2Message* msg, uint32_t* value);
// A new NUL-terminated copy (null for a null string); a null destination skips the field.
int Lrpc2MsgGetString(Lrpc2Message* msg, char** text);
// A new buffer and its length; null and 0 for a null blob.
int Lrpc2MsgGetBlob(Lrpc2Message* msg, uint8_t** data, uint32_t* length);
// A list as N+1 text pointers, the last null; a null item reads as an empty text.
int Lrpc2MsgGetStringList(Lrpc2Message* msg, char*** texts);
int Lrpc2MsgGetBlobList(Lrpc2Message* msg, Lrpc2BlobItem** items);
// A pair with both key and value null gives 202.
int Lrpc2MsgGetPairs(Lrpc2Message* msg, Lrpc2Pair** pairs);
// n consecutive int32 (uint32) fields; n below 1 gives no array and 0.
int Lrpc2MsgGetInt32Array(Lrpc2Message* msg, int n, int32_t** values);
int Lrpc2MsgGetUInt32Array(Lrpc2Message* msg, int n, uint32_t** values);
int Lrpc2MsgPeekType(const Lrpc2Message* msg, uint8_t* tag);
// 203 at the end of the data, else 0.
int Lrpc2MsgAtEnd(const Lrpc2Message* msg);

// ---- Releasing ----
void Lrpc2MsgFree(Lrpc2Message* msg);
// With wipe set, the bytes are zeroed before release. Null is ignored.
void Lrpc2MsgFreeString(char* text, bool wipe);
void Lrpc2MsgFreeStringList(char** texts, bool wipe);
void Lrpc2MsgFreePairs(Lrpc2Pair* pairs, bool wipe);
void Lrpc2MsgFreeBlob(uint8_t* data, uint32_t length, bool wipe);
void Lrpc2MsgFreeBlobList(Lrpc2BlobItem* items, bool wipe);
void Lrpc2MsgFreeArray(void* values);

// Text of a codec code 200-205, null for any other.
const char* Lrpc2MsgErrorText(int code);
