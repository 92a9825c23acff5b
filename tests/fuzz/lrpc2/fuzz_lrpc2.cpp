// Arbitrary bytes as a received frame: validation, parsing, and every reading operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"

namespace {

// Reads the next field with the operation its tag asks for, or a deliberately wrong one.
int readOne(Lrpc2Message* msg, uint8_t tag, bool mismatch) {
    const bool wipe = Lrpc2MsgIsSensitive(msg);
    // Any other kind; the default branch reads a string, so a string is tried as a blob.
    if (mismatch) tag = tag == LRPC2_TAG_STRING ? LRPC2_TAG_BLOB : static_cast<uint8_t>(tag % 8 + 1);
    switch (tag) {
        case LRPC2_TAG_BOOL: {
            bool b;
            return Lrpc2MsgGetBool(msg, &b);
        }
        case LRPC2_TAG_INT32: {
            int32_t* values = nullptr;
            const int rc = Lrpc2MsgGetInt32Array(msg, 2, &values);
            Lrpc2MsgFreeArray(values);
            if (rc == 0) return rc;
            int32_t v;
            return Lrpc2MsgGetInt32(msg, &v);
        }
        case LRPC2_TAG_UINT32: {
            uint32_t v;
            return Lrpc2MsgGetUInt32(msg, &v);
        }
        case LRPC2_TAG_STRING: {
            char* s = nullptr;
            const int rc = Lrpc2MsgGetString(msg, &s);
            Lrpc2MsgFreeString(s, wipe);
            return rc;
        }
        case LRPC2_TAG_BLOB: {
            uint8_t* data = nullptr;
            uint32_t length = 0;
            const int rc = Lrpc2MsgGetBlob(msg, &data, &length);
            Lrpc2MsgFreeBlob(data, length, wipe);
            return rc;
        }
        case LRPC2_TAG_LIST: {
            // Both readings of a list; the second only if the first did not consume it.
            Lrpc2BlobItem* items = nullptr;
            int rc = Lrpc2MsgGetBlobList(msg, &items);
            Lrpc2MsgFreeBlobList(items, wipe);
            if (rc == 0) return rc;
            char** texts = nullptr;
            rc = Lrpc2MsgGetStringList(msg, &texts);
            Lrpc2MsgFreeStringList(texts, wipe);
            return rc;
        }
        case LRPC2_TAG_PAIRS: {
            Lrpc2Pair* pairs = nullptr;
            const int rc = Lrpc2MsgGetPairs(msg, &pairs);
            Lrpc2MsgFreePairs(pairs, wipe);
            return rc;
        }
        default:
            return Lrpc2MsgGetString(msg, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint32_t reserve : {0u, 8u}) Lrpc2MsgValidate(data, size, reserve);
    if (size == 0) return 0;
    // Without copy the message takes over a malloc'd buffer, as the transport hands it over.
    auto* owned = static_cast<uint8_t*>(malloc(size));
    memcpy(owned, data, size);
    int code = 0;
    Lrpc2Message* msg = Lrpc2MsgParse(owned, size, false, Lrpc2GetMessageTable(), 8, &code);
    if (msg == nullptr) {
        free(owned);
        return 0;
    }
    uint16_t id;
    Lrpc2MsgGetId(msg, &id);
    Lrpc2MsgIsOneWay(msg);
    for (int step = 0; step < 4096 && Lrpc2MsgAtEnd(msg) == 0; ++step) {
        uint8_t tag = 0;
        if (Lrpc2MsgPeekType(msg, &tag) != 0) break;
        if (readOne(msg, tag, true) == 0) abort();  // a wrong kind must never be read
        if (readOne(msg, tag, false) != 0 && tag != LRPC2_TAG_STRING2) break;
        if (tag == LRPC2_TAG_STRING2) break;  // not read by this client
    }
    Lrpc2MsgFree(msg);
    return 0;
}
