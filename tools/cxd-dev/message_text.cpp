/*
 * Renders the fields of an LRPC2 message as text for logs: DescribeFields peeks at each field's
 * tag and DescribeField reads it with the matching typed getter. Strings, blobs, lists and pairs
 * are escaped with EscapeBytes, and each value a getter hands out is freed afterwards with the
 * message's sensitivity flag. A field that cannot be read yields "", which ends the rendering.
 */
#include "message_text.h"

#include "escape.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"

namespace {

std::string Quoted(const char* text) {
    // A null text prints as bare null, so it stays apart from an empty text, which prints as two
    // quote marks.
    if (text == nullptr) return "null";
    return EscapeBytes(reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text));
}

std::string DescribeList(Lrpc2Message* msg) {
    Lrpc2BlobItem* items = nullptr;
    if (Lrpc2MsgGetBlobList(msg, &items) != 0) return "";
    std::string out = "list:[";
    // The list ends at an item with null data and zero length; an item with null data but a
    // nonzero length prints as null.
    for (Lrpc2BlobItem* item = items; item->data != nullptr || item->length != 0; ++item) {
        if (item != items) out += " ";
        out += item->data == nullptr ? "null" : EscapeBytes(item->data, item->length);
    }
    Lrpc2MsgFreeBlobList(items, Lrpc2MsgIsSensitive(msg));
    return out + "]";
}

std::string DescribePairs(Lrpc2Message* msg) {
    Lrpc2Pair* pairs = nullptr;
    if (Lrpc2MsgGetPairs(msg, &pairs) != 0) return "";
    std::string out = "pairs:{";
    // The array ends at a pair whose key and value are both null; a pair with only one null prints
    // that side as null, as in "a"=null.
    for (Lrpc2Pair* pair = pairs; pair->key != nullptr || pair->value != nullptr; ++pair) {
        if (pair != pairs) out += " ";
        out += Quoted(pair->key) + "=" + Quoted(pair->value);
    }
    Lrpc2MsgFreePairs(pairs, Lrpc2MsgIsSensitive(msg));
    return out + "}";
}

// "" when the field cannot be read (or is of the second string kind, which has no reader).
std::string DescribeField(Lrpc2Message* msg, uint8_t tag) {
    switch (tag) {
        case LRPC2_TAG_BOOL: {
            bool value = false;
            if (Lrpc2MsgGetBool(msg, &value) != 0) break;
            return value ? "bool:true" : "bool:false";
        }
        case LRPC2_TAG_INT32: {
            int32_t value = 0;
            if (Lrpc2MsgGetInt32(msg, &value) != 0) break;
            return "int32:" + std::to_string(value);
        }
        case LRPC2_TAG_UINT32: {
            uint32_t value = 0;
            if (Lrpc2MsgGetUInt32(msg, &value) != 0) break;
            return "uint32:" + std::to_string(value);
        }
        case LRPC2_TAG_STRING: {
            char* text = nullptr;
            if (Lrpc2MsgGetString(msg, &text) != 0) break;
            std::string out = "string:" + Quoted(text);
            Lrpc2MsgFreeString(text, Lrpc2MsgIsSensitive(msg));
            return out;
        }
        case LRPC2_TAG_BLOB: {
            uint8_t* data = nullptr;
            uint32_t length = 0;
            if (Lrpc2MsgGetBlob(msg, &data, &length) != 0) break;
            std::string out = "blob:" + (data == nullptr ? std::string("null") : EscapeBytes(data, length));
            Lrpc2MsgFreeBlob(data, length, Lrpc2MsgIsSensitive(msg));
            return out;
        }
        case LRPC2_TAG_LIST: return DescribeList(msg);
        case LRPC2_TAG_PAIRS: return DescribePairs(msg);
        default: break;
    }
    return "";
}

}  // namespace

const char* MessageName(uint32_t id) {
    const Lrpc2MessageTableEntry* entry = Lrpc2MessageTableFind(Lrpc2GetMessageTable(), id);
    return entry != nullptr ? entry->name : "unknown";
}

std::string DescribeFields(Lrpc2Message* msg) {
    std::string out;
    uint8_t tag = 0;
    // Stops when the peek fails or reaches the end tag; for example an int32 5 followed by a
    // string hi renders as int32:5 string:"hi".
    while (Lrpc2MsgPeekType(msg, &tag) == 0 && tag != LRPC2_TAG_END) {
        const std::string field = DescribeField(msg, tag);
        if (!out.empty()) out += " ";
        // The first field that cannot be rendered is shown as ? and ends the output, since nothing
        // after it is read.
        if (field.empty()) {
            out += "?";
            break;
        }
        out += field;
    }
    return out;
}
