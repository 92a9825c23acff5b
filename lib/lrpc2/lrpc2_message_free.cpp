// Releasing messages and what was read out of them; sensitive bytes are zeroed first.
#include <cstdlib>
#include <cstring>

#include "lrpc2/lrpc2_buffer.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_release.h"

void Lrpc2MsgFree(Lrpc2Message* msg) {
    if (msg == nullptr) return;
    // The wipe choice follows the message's own sensitive flag, so the caller cannot forget it.
    const bool wipe = (msg->flags & LRPC2_MSG_SENSITIVE) != 0;
    // The building buffer and the readable data block are each released only when set, and then
    // the message block itself, with the same wipe.
    if (msg->buffer.start != nullptr) Lrpc2BufferRelease(&msg->buffer, wipe);
    if (msg->dataStart != nullptr) {
        Lrpc2ReleaseBlock(msg->dataStart, static_cast<size_t>(msg->dataEnd - msg->dataStart), wipe);
    }
    msg->state = LRPC2_STATE_RELEASED;
    Lrpc2ReleaseBlock(msg, sizeof *msg, wipe);
}

void Lrpc2MsgFreeString(char* text, bool wipe) {
    if (text == nullptr) return;
    // strlen + 1 covers the terminating NUL that copyText allocates beside the bytes.
    Lrpc2ReleaseBlock(text, strlen(text) + 1, wipe);
}

void Lrpc2MsgFreeStringList(char** texts, bool wipe) {
    if (texts == nullptr) return;
    size_t count = 0;
    for (; texts[count] != nullptr; ++count) Lrpc2MsgFreeString(texts[count], wipe);
    // count + 1 covers the null terminator slot of the pointer array.
    Lrpc2ReleaseBlock(texts, (count + 1) * sizeof(char*), wipe);
}

void Lrpc2MsgFreePairs(Lrpc2Pair* pairs, bool wipe) {
    if (pairs == nullptr) return;
    size_t count = 0;
    // The loop stops at the first slot whose key and value are both null, the terminator that
    // GetPairs never produces for a real pair.
    for (; pairs[count].key != nullptr || pairs[count].value != nullptr; ++count) {
        Lrpc2MsgFreeString(pairs[count].key, wipe);
        Lrpc2MsgFreeString(pairs[count].value, wipe);
    }
    Lrpc2ReleaseBlock(pairs, (count + 1) * sizeof(Lrpc2Pair), wipe);
}

void Lrpc2MsgFreeBlob(uint8_t* data, uint32_t length, bool wipe) {
    Lrpc2ReleaseBlock(data, length, wipe);
}

void Lrpc2MsgFreeBlobList(Lrpc2BlobItem* items, bool wipe) {
    if (items == nullptr) return;
    size_t count = 0;
    // A null item {0xFFFFFFFF, nullptr} neither ends the loop nor has a block to release; only {0,
    // nullptr} ends it. An empty item owns a 1-byte block with length 0.
    for (; items[count].length != 0 || items[count].data != nullptr; ++count) {
        if (items[count].data != nullptr) {
            Lrpc2ReleaseBlock(items[count].data, items[count].length, wipe);
        }
    }
    Lrpc2ReleaseBlock(items, (count + 1) * sizeof(Lrpc2BlobItem), wipe);
}

// The int32 and uint32 arrays come from malloc and are released without a wipe.
void Lrpc2MsgFreeArray(void* values) { free(values); }

// Code 0 and any other code outside 200–205 give null.
const char* Lrpc2MsgErrorText(int code) {
    switch (code) {
        case LRPC2_MSG_NO_MEMORY: return "Out of memory";
        case LRPC2_MSG_UNEXPECTED_DATA: return "Unexpected data";
        case LRPC2_MSG_WRONG_TYPE: return "Incorrect data type";
        case LRPC2_MSG_AT_END: return "At end of message";
        case LRPC2_MSG_NOT_COMPLETED: return "Message not completed";
        case LRPC2_MSG_INVALID: return "Message invalid";
        default: return nullptr;
    }
}
