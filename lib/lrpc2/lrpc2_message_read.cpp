// Reading a message: parsing a received frame and taking fields out under the read cursor.
#include <cstdlib>
#include <cstring>

#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_flags.h"

namespace {

// Gives copyText a non-null source for an empty text, so a null list item becomes "" and not a
// null entry.
const uint8_t kEmptyItem[1] = {0};

// Walks the payload of the field under the cursor without moving the message's cursor, so a
// failed read leaves the message where it was.
struct Reader {
    const uint8_t* pos;
    const uint8_t* end;

    size_t left() const { return static_cast<size_t>(end - pos); }

    int bytes(void* out, size_t n) {
        // When fewer than n bytes remain, it returns 203 without copying anything or moving.
        if (left() < n) return LRPC2_MSG_AT_END;
        memcpy(out, pos, n);
        pos += n;
        return LRPC2_MSG_OK;
    }

    // The word is in host byte order, as the builder wrote it.
    int word(uint32_t* value) { return bytes(value, sizeof *value); }

    // A length-prefixed payload: *data points into the message, null for the null marker.
    int item(const uint8_t** data, uint32_t* length) {
        int rc = word(length);
        if (rc != LRPC2_MSG_OK) return rc;
        if (*length == LRPC2_NULL_LENGTH) {
            *data = nullptr;
            return LRPC2_MSG_OK;
        }
        // A declared length that runs past dataEnd gives 203 instead of a pointer beyond the data.
        // This reader is a copy, so the message cursor stays put.
        if (left() < *length) return LRPC2_MSG_AT_END;
        *data = pos;
        pos += *length;
        return LRPC2_MSG_OK;
    }
};

int checkReadable(const Lrpc2Message* msg) {
    // Building, invalid and released messages all give 205 here; there is no "not completed" code
    // on the read side.
    if (msg == nullptr || msg->state != LRPC2_STATE_READABLE) return LRPC2_MSG_INVALID;
    return LRPC2_MSG_OK;
}

// Positions a reader after the tag of the next field when it is of the wanted kind.
int openField(const Lrpc2Message* msg, uint8_t tag, Reader* reader) {
    int rc = checkReadable(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    // The end tag is never consumed, so every read at the end keeps returning 203.
    if (msg->cursor >= msg->dataEnd || *msg->cursor == LRPC2_TAG_END) return LRPC2_MSG_AT_END;
    // A wrong tag gives 202 without moving the cursor, so the caller can try another getter or use
    // PeekType.
    if (*msg->cursor != tag) return LRPC2_MSG_WRONG_TYPE;
    *reader = Reader{msg->cursor + 1, msg->dataEnd};
    return LRPC2_MSG_OK;
}

// A NUL-terminated copy of an item; null for the null marker.
int copyText(const uint8_t* data, uint32_t length, char** out) {
    if (data == nullptr) {
        *out = nullptr;
        return LRPC2_MSG_OK;
    }
    // The extra byte holds the NUL; length 0 from a non-null source gives a one-byte "" text.
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return LRPC2_MSG_NO_MEMORY;
    memcpy(text, data, length);
    text[length] = '\0';
    *out = text;
    return LRPC2_MSG_OK;
}

// The count word of a list or pairs field, checked against what the data can still hold so
// that a hostile count cannot size an allocation.
int openAggregate(Lrpc2Message* msg, uint8_t tag, uint32_t itemsPerEntry, Reader* reader,
                  uint32_t* count) {
    int rc = openField(msg, tag, reader);
    if (rc != LRPC2_MSG_OK) return rc;
    rc = reader->word(count);
    if (rc != LRPC2_MSG_OK) return rc;
    // The builder caps counts below the null marker, so a count equal to it marks a corrupt frame
    // (205).
    if (*count == LRPC2_NULL_LENGTH) return LRPC2_MSG_INVALID;
    // Every entry holds at least one 4-byte length word per item. For example, a pairs count of
    // 1000 needs at least 1000 × 2 × 4 = 8000 bytes; with 7000 left the result is 203 before
    // anything is allocated. The 64-bit product cannot overflow even for 0xFFFFFFFE × 2 × 4.
    const uint64_t minBytes = static_cast<uint64_t>(*count) * itemsPerEntry * sizeof(uint32_t);
    if (minBytes > reader->left()) return LRPC2_MSG_AT_END;
    return LRPC2_MSG_OK;
}

int readFixed(Lrpc2Message* msg, uint8_t tag, void* out, size_t size) {
    Reader reader;
    int rc = openField(msg, tag, &reader);
    if (rc != LRPC2_MSG_OK) return rc;
    rc = reader.bytes(out, size);
    if (rc != LRPC2_MSG_OK) return rc;
    // The cursor moves only after the whole value was read.
    msg->cursor = reader.pos;
    return LRPC2_MSG_OK;
}

// n consecutive fixed-size fields of one kind; checked in full before the array is allocated.
template <typename T>
int readArray(Lrpc2Message* msg, uint8_t tag, int n, T** values) {
    // The output is cleared first, so a failing call leaves null behind.
    if (values != nullptr) *values = nullptr;
    int rc = checkReadable(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    // A count below 1 succeeds without moving the cursor.
    if (n < 1) return LRPC2_MSG_OK;
    const uint8_t* start = msg->cursor;
    // The first pass reads each field into a throwaway value to prove that all n fields are
    // present with the right tag. For example, with n = 3 and a stream of two int32 fields and
    // then a string, the result is 202 and the cursor returns to the first int32, so nothing is
    // consumed.
    for (int i = 0; i < n; ++i) {
        T ignored;
        rc = readFixed(msg, tag, &ignored, sizeof ignored);
        if (rc != LRPC2_MSG_OK) {
            msg->cursor = start;
            return rc;
        }
    }
    // After the rewind the second pass copies the values. Its results are not checked because the
    // first pass has already read the same bytes.
    msg->cursor = start;
    T* array = static_cast<T*>(malloc(sizeof(T) * static_cast<size_t>(n)));
    // On allocation failure the cursor is still at the start, so no field is consumed.
    if (array == nullptr) return LRPC2_MSG_NO_MEMORY;
    for (int i = 0; i < n; ++i) readFixed(msg, tag, &array[i], sizeof array[i]);
    if (values != nullptr) {
        *values = array;
    } else {
        // A null destination still consumes the n fields.
        free(array);
    }
    return LRPC2_MSG_OK;
}

}  // namespace

Lrpc2Message* Lrpc2MsgParse(uint8_t* data, size_t size, bool copy, const Lrpc2MessageTable* table,
                            uint32_t reserve, int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    // The frame is checked before anything is allocated or copied; on every failure the caller
    // still owns data.
    if (data == nullptr || size == 0 || size > UINT32_MAX || !Lrpc2MsgValidate(data, size, reserve)) {
        *code = LRPC2_MSG_INVALID;
        return nullptr;
    }
    auto* msg = static_cast<Lrpc2Message*>(calloc(1, sizeof(Lrpc2Message)));
    if (msg == nullptr) {
        *code = LRPC2_MSG_NO_MEMORY;
        return nullptr;
    }
    uint8_t* owned = data;
    if (copy) {
        owned = static_cast<uint8_t*>(malloc(size));
        if (owned == nullptr) {
            free(msg);
            *code = LRPC2_MSG_NO_MEMORY;
            return nullptr;
        }
        memcpy(owned, data, size);
    }
    uint16_t id;
    memcpy(&id, owned + reserve, sizeof id);
    msg->table = table;
    // Unlike Lrpc2MsgCreate, parsing does not refuse an id missing from the table; such a message
    // gets no flags and is neither sensitive nor one-way.
    msg->flags = Lrpc2MessageFlagsFor(table, id);
    msg->reserve = reserve;
    msg->dataStart = owned;
    msg->dataEnd = owned + size;
    // The cursor starts past the reserve and the 2-byte id, the same place Lrpc2MsgComplete leaves
    // it.
    msg->cursor = owned + reserve + 2;
    msg->state = LRPC2_STATE_READABLE;
    *code = LRPC2_MSG_OK;
    return msg;
}

int Lrpc2MsgGetId(const Lrpc2Message* msg, uint16_t* id) {
    const int rc = checkReadable(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    // The id is read from the frame bytes each time, not cached; a null destination only checks
    // the state.
    if (id != nullptr) memcpy(id, msg->dataStart + msg->reserve, sizeof *id);
    return LRPC2_MSG_OK;
}

int Lrpc2MsgIsOneWay(const Lrpc2Message* msg) {
    const int rc = checkReadable(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    // The 205 of an unreadable message is distinct from both 1 and 0.
    return (msg->flags & LRPC2_MSG_ONE_WAY) ? 1 : 0;
}

bool Lrpc2MsgIsSensitive(const Lrpc2Message* msg) {
    return msg != nullptr && (msg->flags & LRPC2_MSG_SENSITIVE) != 0;
}

int Lrpc2MsgGetBool(Lrpc2Message* msg, bool* value) {
    uint8_t byte = 0;
    const int rc = readFixed(msg, LRPC2_TAG_BOOL, &byte, 1);
    // Any non-zero byte reads as true.
    if (rc == LRPC2_MSG_OK && value != nullptr) *value = byte != 0;
    return rc;
}

int Lrpc2MsgGetInt32(Lrpc2Message* msg, int32_t* value) {
    int32_t read = 0;
    const int rc = readFixed(msg, LRPC2_TAG_INT32, &read, sizeof read);
    if (rc == LRPC2_MSG_OK && value != nullptr) *value = read;
    return rc;
}

int Lrpc2MsgGetUInt32(Lrpc2Message* msg, uint32_t* value) {
    uint32_t read = 0;
    const int rc = readFixed(msg, LRPC2_TAG_UINT32, &read, sizeof read);
    if (rc == LRPC2_MSG_OK && value != nullptr) *value = read;
    return rc;
}

int Lrpc2MsgGetString(Lrpc2Message* msg, char** text) {
    Reader reader;
    int rc = openField(msg, LRPC2_TAG_STRING, &reader);
    if (rc != LRPC2_MSG_OK) return rc;
    const uint8_t* data;
    uint32_t length;
    rc = reader.item(&data, &length);
    if (rc != LRPC2_MSG_OK) return rc;
    if (text != nullptr) {
        // The copy is made before the cursor moves, so a failed allocation leaves the field
        // unread. A null destination still consumes the field.
        rc = copyText(data, length, text);
        if (rc != LRPC2_MSG_OK) return rc;
    }
    msg->cursor = reader.pos;
    return LRPC2_MSG_OK;
}

int Lrpc2MsgGetBlob(Lrpc2Message* msg, uint8_t** out, uint32_t* outLength) {
    Reader reader;
    int rc = openField(msg, LRPC2_TAG_BLOB, &reader);
    if (rc != LRPC2_MSG_OK) return rc;
    const uint8_t* data;
    uint32_t length;
    rc = reader.item(&data, &length);
    if (rc != LRPC2_MSG_OK) return rc;
    uint8_t* copy = nullptr;
    if (data == nullptr) {
        length = 0;
    } else if (out != nullptr) {
        // An empty blob gets a 1-byte block so it returns non-null with length 0, unlike a null
        // blob (null and 0).
        copy = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
        if (copy == nullptr) return LRPC2_MSG_NO_MEMORY;
        memcpy(copy, data, length);
    }
    if (out != nullptr) *out = copy;
    if (outLength != nullptr) *outLength = length;
    msg->cursor = reader.pos;
    return LRPC2_MSG_OK;
}

int Lrpc2MsgGetStringList(Lrpc2Message* msg, char*** out) {
    if (out != nullptr) *out = nullptr;
    Reader reader;
    uint32_t count;
    int rc = openAggregate(msg, LRPC2_TAG_LIST, 1, &reader, &count);
    if (rc != LRPC2_MSG_OK) return rc;
    // The count was checked against the remaining bytes before this calloc. The extra zeroed slot
    // is the terminator, and the slots not yet filled stay null, so a partial array frees cleanly.
    auto** texts = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (texts == nullptr) return LRPC2_MSG_NO_MEMORY;
    const bool wipe = Lrpc2MsgIsSensitive(msg);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* data;
        uint32_t length;
        rc = reader.item(&data, &length);
        // A null item reads as an empty text: a null entry would end the array early.
        if (rc == LRPC2_MSG_OK) {
            rc = data == nullptr ? copyText(kEmptyItem, 0, &texts[i]) : copyText(data, length, &texts[i]);
        }
        if (rc != LRPC2_MSG_OK) {
            Lrpc2MsgFreeStringList(texts, wipe);
            // The cursor has not moved, so the failed list is still the next field.
            return rc;
        }
    }
    msg->cursor = reader.pos;
    if (out != nullptr) {
        *out = texts;
    } else {
        Lrpc2MsgFreeStringList(texts, wipe);
    }
    return LRPC2_MSG_OK;
}

int Lrpc2MsgGetBlobList(Lrpc2Message* msg, Lrpc2BlobItem** out) {
    if (out != nullptr) *out = nullptr;
    Reader reader;
    uint32_t count;
    // String lists and blob lists share the list tag, so the same field can be read either way.
    int rc = openAggregate(msg, LRPC2_TAG_LIST, 1, &reader, &count);
    if (rc != LRPC2_MSG_OK) return rc;
    auto* items =
        static_cast<Lrpc2BlobItem*>(calloc(static_cast<size_t>(count) + 1, sizeof(Lrpc2BlobItem)));
    if (items == nullptr) return LRPC2_MSG_NO_MEMORY;
    const bool wipe = Lrpc2MsgIsSensitive(msg);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* data;
        uint32_t length;
        rc = reader.item(&data, &length);
        if (rc == LRPC2_MSG_OK && data == nullptr) {
            // Kept apart from the {0, null} terminator.
            items[i] = Lrpc2BlobItem{LRPC2_NULL_LENGTH, nullptr};
            continue;
        }
        if (rc == LRPC2_MSG_OK) {
            // A 1-byte block for an empty item keeps its data non-null and so apart from the {0,
            // nullptr} terminator.
            items[i].data = static_cast<uint8_t*>(calloc(length == 0 ? 1 : length, 1));
            if (items[i].data == nullptr) rc = LRPC2_MSG_NO_MEMORY;
        }
        if (rc != LRPC2_MSG_OK) {
            // The failing slot is still {0, nullptr}, so the release stops there after freeing the
            // items before it; null items already placed are passed over.
            Lrpc2MsgFreeBlobList(items, wipe);
            return rc;
        }
        memcpy(items[i].data, data, length);
        items[i].length = length;
    }
    msg->cursor = reader.pos;
    if (out != nullptr) {
        *out = items;
    } else {
        Lrpc2MsgFreeBlobList(items, wipe);
    }
    return LRPC2_MSG_OK;
}

int Lrpc2MsgGetPairs(Lrpc2Message* msg, Lrpc2Pair** out) {
    if (out != nullptr) *out = nullptr;
    Reader reader;
    uint32_t count;
    int rc = openAggregate(msg, LRPC2_TAG_PAIRS, 2, &reader, &count);
    if (rc != LRPC2_MSG_OK) return rc;
    auto* pairs = static_cast<Lrpc2Pair*>(calloc(static_cast<size_t>(count) + 1, sizeof(Lrpc2Pair)));
    if (pairs == nullptr) return LRPC2_MSG_NO_MEMORY;
    const bool wipe = Lrpc2MsgIsSensitive(msg);
    // The loop stops at the first failure. A partly filled slot still has a non-null key, so
    // FreePairs releases it and stops at the zeroed slot after it.
    for (uint32_t i = 0; i < count && rc == LRPC2_MSG_OK; ++i) {
        const uint8_t* keyData;
        const uint8_t* valueData;
        uint32_t keyLength;
        uint32_t valueLength;
        rc = reader.item(&keyData, &keyLength);
        if (rc == LRPC2_MSG_OK) rc = reader.item(&valueData, &valueLength);
        // Both null would read as the terminator and hide the pairs after it.
        if (rc == LRPC2_MSG_OK && keyData == nullptr && valueData == nullptr) {
            rc = LRPC2_MSG_WRONG_TYPE;
        }
        if (rc == LRPC2_MSG_OK) rc = copyText(keyData, keyLength, &pairs[i].key);
        if (rc == LRPC2_MSG_OK) rc = copyText(valueData, valueLength, &pairs[i].value);
    }
    if (rc != LRPC2_MSG_OK) {
        Lrpc2MsgFreePairs(pairs, wipe);
        return rc;
    }
    msg->cursor = reader.pos;
    if (out != nullptr) {
        *out = pairs;
    } else {
        Lrpc2MsgFreePairs(pairs, wipe);
    }
    return LRPC2_MSG_OK;
}

int Lrpc2MsgGetInt32Array(Lrpc2Message* msg, int n, int32_t** values) {
    return readArray(msg, LRPC2_TAG_INT32, n, values);
}

int Lrpc2MsgGetUInt32Array(Lrpc2Message* msg, int n, uint32_t** values) {
    return readArray(msg, LRPC2_TAG_UINT32, n, values);
}

int Lrpc2MsgPeekType(const Lrpc2Message* msg, uint8_t* tag) {
    const int rc = checkReadable(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    if (msg->cursor >= msg->dataEnd) return LRPC2_MSG_AT_END;
    // Unlike AtEnd, standing on the end tag succeeds here and reports tag 0.
    if (tag != nullptr) *tag = *msg->cursor;
    return LRPC2_MSG_OK;
}

int Lrpc2MsgAtEnd(const Lrpc2Message* msg) {
    const int rc = checkReadable(msg);
    if (rc != LRPC2_MSG_OK) return rc;
    // The end tag is never consumed, so standing on it is the end as well.
    if (msg->cursor >= msg->dataEnd || *msg->cursor == LRPC2_TAG_END) return LRPC2_MSG_AT_END;
    return LRPC2_MSG_OK;
}
