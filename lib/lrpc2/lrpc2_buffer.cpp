/*
 * Keeps a message's bytes in one heap block, tracked by start, pos (the end of the written data)
 * and end, and grows the block as appends arrive. A sensitive buffer is copied rather than
 * reallocated, and its old blocks are wiped. Detach hands the block over trimmed to its length,
 * and Release frees it, optionally wiped.
 */
#include "lrpc2/lrpc2_buffer.h"

#include <cstdlib>
#include <cstring>

#include "lrpc2/lrpc2_release.h"

namespace {

// Moves the contents into a block of newCapacity bytes. A sensitive buffer never uses realloc,
// which could leave the old bytes behind in freed memory.
int resize(Lrpc2Buffer* buf, size_t newCapacity) {
    // The offset of pos is taken before the move, so pos can be rebuilt in the new block.
    const size_t used = static_cast<size_t>(buf->pos - buf->start);
    uint8_t* block;
    if (buf->sensitive) {
        block = static_cast<uint8_t*>(malloc(newCapacity));
        if (block == nullptr) return LRPC2_MSG_NO_MEMORY;
        if (used > 0) memcpy(block, buf->start, used);
        Lrpc2ReleaseBlock(buf->start, buf->capacity, true);
    } else {
        block = static_cast<uint8_t*>(realloc(buf->start, newCapacity));
        if (block == nullptr) return LRPC2_MSG_NO_MEMORY;
    }
    buf->start = block;
    buf->pos = block + used;
    buf->end = block + newCapacity;
    buf->capacity = static_cast<uint32_t>(newCapacity);
    return LRPC2_MSG_OK;
}

// Grows by twice the request once the request would fill the free room.
int reserveFor(Lrpc2Buffer* buf, size_t n) {
    const size_t room = static_cast<size_t>(buf->end - buf->pos);
    // Growth happens even when n equals the room left. With capacity 64 and 4 bytes free,
    // appending 4 grows the block to 64 + 2*4 = 72.
    if (room > n) return LRPC2_MSG_OK;
    const uint64_t wanted = static_cast<uint64_t>(buf->capacity) + 2 * static_cast<uint64_t>(n);
    // The capacity field is 32-bit, so a size beyond UINT32_MAX is refused as out of memory.
    if (wanted > UINT32_MAX) return LRPC2_MSG_NO_MEMORY;
    return resize(buf, static_cast<size_t>(wanted));
}

}  // namespace

int Lrpc2BufferInit(Lrpc2Buffer* buf, uint32_t capacity, bool sensitive) {
    if (capacity == 0) capacity = LRPC2_BUFFER_START_CAPACITY;
    buf->start = static_cast<uint8_t*>(malloc(capacity));
    buf->sensitive = sensitive;
    if (buf->start == nullptr) {
        buf->pos = buf->end = nullptr;
        buf->capacity = 0;
        return LRPC2_MSG_NO_MEMORY;
    }
    buf->pos = buf->start;
    buf->end = buf->start + capacity;
    buf->capacity = capacity;
    return LRPC2_MSG_OK;
}

int Lrpc2BufferAppendByte(Lrpc2Buffer* buf, uint8_t byte) {
    const int rc = reserveFor(buf, 1);
    if (rc != LRPC2_MSG_OK) return rc;
    *buf->pos++ = byte;
    return LRPC2_MSG_OK;
}

int Lrpc2BufferAppend(Lrpc2Buffer* buf, const void* data, size_t n) {
    if (n == 0) return LRPC2_MSG_OK;
    const int rc = reserveFor(buf, n);
    if (rc != LRPC2_MSG_OK) return rc;
    memcpy(buf->pos, data, n);
    buf->pos += n;
    return LRPC2_MSG_OK;
}

int Lrpc2BufferOverwrite(Lrpc2Buffer* buf, size_t pos, const void* data, size_t n) {
    const size_t used = Lrpc2BufferLength(buf);
    // Written as n > used - pos so that a huge pos + n cannot wrap around.
    if (pos > used || n > used - pos) return LRPC2_MSG_UNEXPECTED_DATA;
    memcpy(buf->start + pos, data, n);
    return LRPC2_MSG_OK;
}

size_t Lrpc2BufferLength(const Lrpc2Buffer* buf) {
    return static_cast<size_t>(buf->pos - buf->start);
}

uint8_t* Lrpc2BufferDetach(Lrpc2Buffer* buf, size_t* length) {
    const size_t used = Lrpc2BufferLength(buf);
    // An empty buffer is not shrunk; its block is handed over as it is, with length 0.
    if (used > 0 && used < buf->capacity) {
        resize(buf, used);  // on failure the larger block is kept
    }
    uint8_t* block = buf->start;
    *length = used;
    // The caller now owns the block, and the buffer is left empty, as after Release.
    buf->start = buf->pos = buf->end = nullptr;
    buf->capacity = 0;
    return block;
}

void Lrpc2BufferRelease(Lrpc2Buffer* buf, bool wipe) {
    Lrpc2ReleaseBlock(buf->start, buf->capacity, wipe);
    buf->start = buf->pos = buf->end = nullptr;
    buf->capacity = 0;
}
