// Building a message: creation, appending fields, open lists and pairs, completing.
#include <cstdlib>
#include <cstring>

#include "lrpc2/lrpc2_buffer.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_flags.h"

namespace {

// Returns 205 for a null, invalid or released message; any other state that is not building (a
// completed, readable message) gives 203, so appending after Lrpc2MsgComplete is refused as "at
// end".
int checkBuilding(const Lrpc2Message* msg) {
    if (msg == nullptr || msg->state == LRPC2_STATE_INVALID || msg->state == LRPC2_STATE_RELEASED) {
        return LRPC2_MSG_INVALID;
    }
    if (msg->state != LRPC2_STATE_BUILDING) return LRPC2_MSG_AT_END;
    return LRPC2_MSG_OK;
}

// A failed write leaves a half-written field, so the message can only be released.
int fail(Lrpc2Message* msg, int rc) {
    // A success code passes through unchanged, so callers can wrap any result. Once the state is
    // invalid, checkBuilding refuses every later add and Complete with 205.
    if (rc != LRPC2_MSG_OK) msg->state = LRPC2_STATE_INVALID;
    return rc;
}

// The word goes out as the raw bytes of a uint32_t in host byte order; the reader copies it back
// the same way with memcpy.
int writeUInt32(Lrpc2Message* msg, uint32_t value) {
    return Lrpc2BufferAppend(&msg->buffer, &value, sizeof value);
}

// Writes the final count of an open list or pairs field into its count word.
int closeAggregate(Lrpc2Message* msg) {
    // Nothing is open, so there is no count word to patch.
    if (msg->openBits == 0) return LRPC2_MSG_OK;
    // beginAggregate wrote 0 at openCountPos; now that the items are known it is patched in place.
    // For example, BeginList followed by three AddListString calls writes 3 there when the next
    // field begins or when the message is completed.
    const int rc = Lrpc2BufferOverwrite(&msg->buffer, msg->openCountPos, &msg->openCount,
                                        sizeof msg->openCount);
    // The open state is cleared even when the overwrite failed; the caller's fail() then marks the
    // message invalid.
    msg->openBits = 0;
    msg->openCount = 0;
    msg->openCountPos = 0;
    return rc;
}

// Starts a field: checks the state, closes an open aggregate, writes the tag.
int beginField(Lrpc2Message* msg, uint8_t tag) {
    int rc = checkBuilding(msg);
    // A state error returns before fail(), so the state is left as it was and a null message is
    // never touched.
    if (rc != LRPC2_MSG_OK) return rc;
    // The aggregate must be closed before the tag is appended, because the new tag follows its
    // last item.
    rc = closeAggregate(msg);
    if (rc == LRPC2_MSG_OK) rc = Lrpc2BufferAppendByte(&msg->buffer, tag);
    return fail(msg, rc);
}

// An item of a list or pairs field, or the payload of a string or blob: length and bytes.
int writeItem(Lrpc2Message* msg, const void* data, uint32_t length) {
    // A null pointer writes only the 0xFFFFFFFF marker with no bytes; otherwise the length word
    // comes first and then the bytes. For example, "abc" becomes 03 00 00 00 'a' 'b' 'c' on a
    // little-endian host.
    int rc = writeUInt32(msg, data == nullptr ? LRPC2_NULL_LENGTH : length);
    if (rc == LRPC2_MSG_OK && data != nullptr) rc = Lrpc2BufferAppend(&msg->buffer, data, length);
    return rc;
}

// A length that does not fit the wire, or that would read back as the null marker.
bool tooLong(size_t length) { return length >= LRPC2_NULL_LENGTH; }

// Scalars carry no length word: the tag is followed by the raw value, 1 byte for a bool and 4
// bytes in host order for int32 and uint32.
int addScalar(Lrpc2Message* msg, uint8_t tag, const void* payload, size_t size) {
    int rc = beginField(msg, tag);
    if (rc != LRPC2_MSG_OK) return rc;
    return fail(msg, Lrpc2BufferAppend(&msg->buffer, payload, size));
}

// The field stays open until the next beginField or Lrpc2MsgComplete closes it. A second BeginList
// while one is open first closes the earlier one through beginField.
int beginAggregate(Lrpc2Message* msg, uint8_t tag, uint32_t bit) {
    int rc = beginField(msg, tag);
    if (rc != LRPC2_MSG_OK) return rc;
    // The offset is taken before the placeholder is written, so it points at the count word
    // itself, counted from the buffer start with the reserve and the id included.
    msg->openCountPos = static_cast<uint32_t>(Lrpc2BufferLength(&msg->buffer));
    rc = writeUInt32(msg, 0);
    if (rc != LRPC2_MSG_OK) return fail(msg, rc);
    // The open bit is set only after the placeholder was written, so a failed write leaves no
    // aggregate to patch.
    msg->openBits = bit;
    msg->openCount = 0;
    return LRPC2_MSG_OK;
}

// Gives 201 when no aggregate of this kind is open, for example AddPair after BeginList, or
// AddListString once any other field has closed the list. The state is not changed.
int checkOpen(const Lrpc2Message* msg, uint32_t bit) {
    const int rc = checkBuilding(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    return (msg->openBits & bit) ? LRPC2_MSG_OK : LRPC2_MSG_UNEXPECTED_DATA;
}

// A null text counts as 0 bytes; writeItem still tells null from empty by the pointer.
size_t textLength(const char* text) { return text == nullptr ? 0 : strlen(text); }

int addLengthPrefixed(Lrpc2Message* msg, uint8_t tag, const void* data, size_t length) {
    const int rc = checkBuilding(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    // The length is refused before beginField, so an over-long field leaves the message usable and
    // any open aggregate still open.
    if (tooLong(length)) return LRPC2_MSG_UNEXPECTED_DATA;
    const int begun = beginField(msg, tag);
    if (begun != LRPC2_MSG_OK) return begun;
    return fail(msg, writeItem(msg, data, static_cast<uint32_t>(length)));
}

}  // namespace

Lrpc2Message* Lrpc2MsgCreate(uint32_t id, const Lrpc2MessageTable* table, uint32_t reserve,
                             int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    // Create refuses an id that is missing from the table, and ids above 0xFFFF, which could not
    // fit the 2-byte wire id.
    if (table == nullptr || id > 0xFFFF || Lrpc2MessageTableFind(table, id) == nullptr) {
        *code = LRPC2_MSG_INVALID;
        return nullptr;
    }
    auto* msg = static_cast<Lrpc2Message*>(calloc(1, sizeof(Lrpc2Message)));
    if (msg == nullptr) {
        *code = LRPC2_MSG_NO_MEMORY;
        return nullptr;
    }
    msg->table = table;
    // A sensitive entry makes the buffer zero each block it gives back, growth included.
    msg->flags = Lrpc2MessageFlagsFor(table, id);
    msg->reserve = reserve;
    int rc = Lrpc2BufferInit(&msg->buffer, 0, (msg->flags & LRPC2_MSG_SENSITIVE) != 0);
    // The reserve is filled with zeros for the transport to write the frame header into later. For
    // example, reserve 8 and id 5 give 10 bytes: 8 zeros followed by the id in host order.
    for (uint32_t i = 0; rc == LRPC2_MSG_OK && i < reserve; ++i) {
        rc = Lrpc2BufferAppendByte(&msg->buffer, 0);
    }
    const uint16_t wireId = static_cast<uint16_t>(id);
    if (rc == LRPC2_MSG_OK) rc = Lrpc2BufferAppend(&msg->buffer, &wireId, sizeof wireId);
    if (rc != LRPC2_MSG_OK) {
        msg->state = LRPC2_STATE_INVALID;
        // A half-built message is released at once, wiped if it is sensitive; the caller gets only
        // the code.
        Lrpc2MsgFree(msg);
        *code = rc;
        return nullptr;
    }
    msg->state = LRPC2_STATE_BUILDING;
    *code = LRPC2_MSG_OK;
    return msg;
}

int Lrpc2MsgAddBool(Lrpc2Message* msg, bool value) {
    // Any true value goes out as the byte 1.
    const uint8_t byte = value ? 1 : 0;
    return addScalar(msg, LRPC2_TAG_BOOL, &byte, 1);
}

int Lrpc2MsgAddInt32(Lrpc2Message* msg, int32_t value) {
    return addScalar(msg, LRPC2_TAG_INT32, &value, sizeof value);
}

int Lrpc2MsgAddUInt32(Lrpc2Message* msg, uint32_t value) {
    return addScalar(msg, LRPC2_TAG_UINT32, &value, sizeof value);
}

int Lrpc2MsgAddString(Lrpc2Message* msg, const char* text) {
    return addLengthPrefixed(msg, LRPC2_TAG_STRING, text, textLength(text));
}

int Lrpc2MsgAddBlob(Lrpc2Message* msg, const void* data, size_t length) {
    // A null pointer forces length 0, so its length is neither checked nor written and a null blob
    // goes out. A non-null pointer with length 0 goes out as an empty blob: length word 0 and no
    // bytes.
    return addLengthPrefixed(msg, LRPC2_TAG_BLOB, data, data == nullptr ? 0 : length);
}

int Lrpc2MsgAddStringList(Lrpc2Message* msg, const char* const* texts) {
    int rc = checkBuilding(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    if (texts == nullptr) return LRPC2_MSG_UNEXPECTED_DATA;
    uint32_t count = 0;
    // The whole array is measured first, so an over-long text or too many entries is refused with
    // 201 before anything is written, and the message stays usable. The cap keeps the count below
    // the null marker; an empty array writes a list of count 0.
    for (const char* const* t = texts; *t != nullptr; ++t, ++count) {
        if (tooLong(strlen(*t)) || count == LRPC2_NULL_LENGTH - 1) {
            return LRPC2_MSG_UNEXPECTED_DATA;
        }
    }
    rc = beginField(msg, LRPC2_TAG_LIST);
    if (rc != LRPC2_MSG_OK) return rc;
    // The count is known in advance, so it is written directly and no open aggregate is needed.
    rc = writeUInt32(msg, count);
    for (uint32_t i = 0; rc == LRPC2_MSG_OK && i < count; ++i) {
        rc = writeItem(msg, texts[i], static_cast<uint32_t>(strlen(texts[i])));
    }
    return fail(msg, rc);
}

int Lrpc2MsgBeginList(Lrpc2Message* msg) {
    return beginAggregate(msg, LRPC2_TAG_LIST, LRPC2_OPEN_LIST);
}

int Lrpc2MsgAddListString(Lrpc2Message* msg, const char* text) {
    const int rc = checkOpen(msg, LRPC2_OPEN_LIST);
    if (rc != LRPC2_MSG_OK) return rc;
    const size_t length = textLength(text);
    // Unlike Lrpc2MsgAddString, a null text does not become a null item here. The openCount cap
    // keeps the patched count below 0xFFFFFFFF, which the reader rejects.
    if (tooLong(length) || msg->openCount == LRPC2_NULL_LENGTH - 1) {
        return LRPC2_MSG_UNEXPECTED_DATA;
    }
    // A null text travels as an empty item.
    const int written = writeItem(msg, text == nullptr ? "" : text, static_cast<uint32_t>(length));
    if (written != LRPC2_MSG_OK) return fail(msg, written);
    ++msg->openCount;
    return LRPC2_MSG_OK;
}

int Lrpc2MsgAddListBlob(Lrpc2Message* msg, const void* data, size_t length) {
    const int rc = checkOpen(msg, LRPC2_OPEN_LIST);
    if (rc != LRPC2_MSG_OK) return rc;
    if (tooLong(length) || msg->openCount == LRPC2_NULL_LENGTH - 1) {
        return LRPC2_MSG_UNEXPECTED_DATA;
    }
    // A null or empty blob travels as a null item.
    const void* item = length == 0 ? nullptr : data;
    // With length 0 the item is null even for a non-null pointer, and a null pointer with a
    // non-zero length also becomes a null item with no bytes.
    const int written = writeItem(msg, item, static_cast<uint32_t>(item == nullptr ? 0 : length));
    if (written != LRPC2_MSG_OK) return fail(msg, written);
    ++msg->openCount;
    return LRPC2_MSG_OK;
}

int Lrpc2MsgAddPairs(Lrpc2Message* msg, const Lrpc2KeyValue* pairs) {
    int rc = checkBuilding(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    if (pairs == nullptr) return LRPC2_MSG_UNEXPECTED_DATA;
    uint32_t count = 0;
    // The walk stops at the first entry whose key and value are both null. An entry with only one
    // null member is kept and written with a null item in that place.
    for (const Lrpc2KeyValue* p = pairs; p->key != nullptr || p->value != nullptr; ++p, ++count) {
        if (tooLong(textLength(p->key)) || tooLong(textLength(p->value)) ||
            count == LRPC2_NULL_LENGTH - 1) {
            return LRPC2_MSG_UNEXPECTED_DATA;
        }
    }
    rc = beginField(msg, LRPC2_TAG_PAIRS);
    if (rc != LRPC2_MSG_OK) return rc;
    rc = writeUInt32(msg, count);
    for (uint32_t i = 0; rc == LRPC2_MSG_OK && i < count; ++i) {
        rc = writeItem(msg, pairs[i].key, static_cast<uint32_t>(textLength(pairs[i].key)));
        if (rc == LRPC2_MSG_OK) {
            rc = writeItem(msg, pairs[i].value, static_cast<uint32_t>(textLength(pairs[i].value)));
        }
    }
    return fail(msg, rc);
}

int Lrpc2MsgBeginPairs(Lrpc2Message* msg) {
    return beginAggregate(msg, LRPC2_TAG_PAIRS, LRPC2_OPEN_PAIRS);
}

int Lrpc2MsgAddPair(Lrpc2Message* msg, const char* key, const char* value) {
    const int rc = checkOpen(msg, LRPC2_OPEN_PAIRS);
    if (rc != LRPC2_MSG_OK) return rc;
    // Both null is refused because such a pair would read back as the {nullptr, nullptr}
    // terminator of a Lrpc2Pair array.
    if (key == nullptr && value == nullptr) return LRPC2_MSG_WRONG_TYPE;
    if (tooLong(textLength(key)) || tooLong(textLength(value)) ||
        msg->openCount == LRPC2_NULL_LENGTH - 1) {
        return LRPC2_MSG_UNEXPECTED_DATA;
    }
    int written = writeItem(msg, key, static_cast<uint32_t>(textLength(key)));
    if (written == LRPC2_MSG_OK) {
        written = writeItem(msg, value, static_cast<uint32_t>(textLength(value)));
    }
    if (written != LRPC2_MSG_OK) return fail(msg, written);
    ++msg->openCount;
    return LRPC2_MSG_OK;
}

int Lrpc2MsgComplete(Lrpc2Message* msg) {
    int rc = checkBuilding(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    rc = closeAggregate(msg);
    // The end tag is written once, after the last aggregate is patched; readers stop on it without
    // consuming it.
    if (rc == LRPC2_MSG_OK) rc = Lrpc2BufferAppendByte(&msg->buffer, LRPC2_TAG_END);
    if (rc != LRPC2_MSG_OK) return fail(msg, rc);
    size_t length = 0;
    uint8_t* data = Lrpc2BufferDetach(&msg->buffer, &length);
    msg->dataStart = data;
    msg->dataEnd = data + length;
    // The cursor is set past the reserve and the 2-byte id, the same start Lrpc2MsgParse uses, so
    // a completed message reads back like a received one. For example, with reserve 8 the first
    // field tag is at offset 10.
    msg->cursor = data + msg->reserve + 2;
    msg->state = LRPC2_STATE_READABLE;
    return LRPC2_MSG_OK;
}

int Lrpc2MsgGetFrame(Lrpc2Message* msg, uint8_t** data, uint32_t* length) {
    // Gives 205 for null, invalid or released messages and 204 while still building.
    if (msg == nullptr || (msg->state != LRPC2_STATE_BUILDING && msg->state != LRPC2_STATE_READABLE)) {
        return LRPC2_MSG_INVALID;
    }
    if (msg->state == LRPC2_STATE_BUILDING) return LRPC2_MSG_NOT_COMPLETED;
    if (data != nullptr) *data = msg->dataStart;
    // The length includes the reserve. For example, reserve 8, the id, one bool field (tag and
    // byte) and the end tag give 8 + 2 + 2 + 1 = 13.
    if (length != nullptr) *length = static_cast<uint32_t>(msg->dataEnd - msg->dataStart);
    return LRPC2_MSG_OK;
}
