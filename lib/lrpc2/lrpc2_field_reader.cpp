/*
 * Reads fields through a sticky failure flag: each getter calls the codec getter for the next
 * field of msg_ and hands its code to Check, which clears ok_ on the first nonzero code and never
 * sets it back. String, NullableString and Blob test ok_ first and return empty without reading
 * once a read has failed.
 */
#include "lrpc2/lrpc2_field_reader.h"

#include "lrpc2/lrpc2_message.h"

// The result is the reader's overall state, not this one code: after any earlier failure it is
// false even for code 0.
bool Lrpc2FieldReader::Check(int code) {
    if (ok_ && code != 0) ok_ = false;
    return ok_;
}

int32_t Lrpc2FieldReader::Int32() {
    int32_t value = 0;
    Check(Lrpc2MsgGetInt32(msg_, &value));
    return value;
}

uint32_t Lrpc2FieldReader::UInt32() {
    uint32_t value = 0;
    Check(Lrpc2MsgGetUInt32(msg_, &value));
    return value;
}

uint64_t Lrpc2FieldReader::UInt64() {
    // The high word is read in its own statement so that it is surely read first; for fields 1 and
    // 2 the result is 0x0000000100000002.
    const uint64_t high = UInt32();
    return high << 32 | UInt32();
}

bool Lrpc2FieldReader::Bool() {
    bool value = false;
    Check(Lrpc2MsgGetBool(msg_, &value));
    return value;
}

std::string Lrpc2FieldReader::String() {
    char* text = nullptr;
    if (!NullableString(&text)) return "";
    std::string out = text;
    // The codec's copy is released only after it has been copied into out, with the message's
    // sensitivity flag.
    Lrpc2MsgFreeString(text, Lrpc2MsgIsSensitive(msg_));
    return out;
}

bool Lrpc2FieldReader::NullableString(char** text) {
    *text = nullptr;
    if (!ok_) return false;
    // A failed read resets *text, so the caller never holds or frees a half-filled pointer.
    if (!Check(Lrpc2MsgGetString(msg_, text))) {
        *text = nullptr;
        return false;
    }
    return *text != nullptr;
}

std::vector<uint8_t> Lrpc2FieldReader::Blob(bool* present) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    *present = false;
    if (!ok_ || !Check(Lrpc2MsgGetBlob(msg_, &data, &length))) return {};
    *present = data != nullptr;
    // A null blob gives an empty vector whatever length says.
    std::vector<uint8_t> out(data, data + (data != nullptr ? length : 0));
    Lrpc2MsgFreeBlob(data, length, Lrpc2MsgIsSensitive(msg_));
    return out;
}
