// Reads the fields of a received request in order, as a daemon does: the first failure sticks,
// later reads give empty values, and ok() tells at the end whether the request was whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Lrpc2Message;

class Lrpc2FieldReader {
public:
    explicit Lrpc2FieldReader(Lrpc2Message* msg) : msg_(msg) {}
    bool ok() const { return ok_; }

    int32_t Int32();
    uint32_t UInt32();
    // Two uint32 fields, high word first.
    uint64_t UInt64();
    bool Bool();
    // "" for a null string.
    std::string String();
    // The string as the codec gives it (null for a null string; release it with
    // Lrpc2MsgFreeString); false when the field could not be read or was null.
    bool NullableString(char** text);
    // *present is false for a null blob.
    std::vector<uint8_t> Blob(bool* present);

private:
    bool Check(int code);
    Lrpc2Message* msg_;
    bool ok_ = true;
};
