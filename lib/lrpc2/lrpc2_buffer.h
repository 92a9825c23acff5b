// The growing byte buffer messages are built in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lrpc2/lrpc2_message.h"

// 0 or 200. A capacity of 0 means LRPC2_BUFFER_START_CAPACITY.
int Lrpc2BufferInit(Lrpc2Buffer* buf, uint32_t capacity, bool sensitive);
int Lrpc2BufferAppendByte(Lrpc2Buffer* buf, uint8_t byte);
int Lrpc2BufferAppend(Lrpc2Buffer* buf, const void* data, size_t n);
// Overwrites already written bytes [pos, pos + n); 201 if that range is not written yet.
int Lrpc2BufferOverwrite(Lrpc2Buffer* buf, size_t pos, const void* data, size_t n);
size_t Lrpc2BufferLength(const Lrpc2Buffer* buf);
// Hands over the bytes in an allocation of their exact length (the larger one if shrinking
// fails) and leaves the buffer empty.
uint8_t* Lrpc2BufferDetach(Lrpc2Buffer* buf, size_t* length);
// Frees the allocation, zeroing it first when wipe is set.
void Lrpc2BufferRelease(Lrpc2Buffer* buf, bool wipe);
