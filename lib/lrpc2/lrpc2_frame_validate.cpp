// Checking a received frame before anything is allocated for it.
#include <cstring>

#include "lrpc2/lrpc2_message.h"

namespace {

// A cursor over [pos, end): every step checks left() before moving, so pos never passes end.
struct Scan {
    const uint8_t* pos;
    const uint8_t* end;

    size_t left() const { return static_cast<size_t>(end - pos); }

    bool skip(size_t n) {
        if (left() < n) return false;
        pos += n;
        return true;
    }

    bool word(uint32_t* value) {
        if (left() < sizeof *value) return false;
        memcpy(value, pos, sizeof *value);
        pos += sizeof *value;
        return true;
    }

    // A length-prefixed payload; the null marker carries no bytes.
    bool item() {
        uint32_t length;
        if (!word(&length)) return false;
        // The null marker is accepted without any payload; any other length must fit in what is
        // left of the frame.
        return length == LRPC2_NULL_LENGTH || skip(length);
    }

    // Each item needs at least its four-byte length word, so a count larger than the frame allows
    // fails after about left()/4 items instead of looping for its full value.
    bool items(uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            if (!item()) return false;
        }
        return true;
    }
};

}  // namespace

// Walks the frame after `reserve` header bytes: a two-byte id, then tagged fields until the end
// tag. False for null data, size below reserve, an unknown tag, a truncated field, no end tag, or
// bytes after the end tag.
bool Lrpc2MsgValidate(const uint8_t* data, size_t size, uint32_t reserve) {
    if (data == nullptr || size < reserve) return false;
    Scan scan{data + reserve, data + size};
    if (!scan.skip(2)) return false;  // the id
    for (;;) {
        if (scan.left() == 0) return false;  // no end tag
        const uint8_t tag = *scan.pos++;
        uint32_t count;
        switch (tag) {
            case LRPC2_TAG_END:
                // The end tag must be the frame's last byte; trailing bytes fail the check.
                return scan.left() == 0;
            case LRPC2_TAG_BOOL:
                if (!scan.skip(1)) return false;
                break;
            case LRPC2_TAG_INT32:
            case LRPC2_TAG_UINT32:
                if (!scan.skip(4)) return false;
                break;
            case LRPC2_TAG_STRING:
            case LRPC2_TAG_STRING2:
            case LRPC2_TAG_BLOB:
                if (!scan.item()) return false;
                break;
            case LRPC2_TAG_LIST:
                if (!scan.word(&count) || !scan.items(count)) return false;
                break;
            case LRPC2_TAG_PAIRS:
                // The count is of pairs, each two items; it is widened before doubling so
                // 0xFFFFFFFF pairs gives 8589934590 items and does not wrap.
                if (!scan.word(&count) || !scan.items(2 * static_cast<uint64_t>(count))) return false;
                break;
            default:
                return false;
        }
    }
}
