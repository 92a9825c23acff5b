// The one place where codec memory goes back to the allocator, so wiping cannot be bypassed.
#pragma once

#include <cstddef>

// Called with every block just before it is freed (after any wipe). Process-wide; meant for
// tests that check what sensitive messages leave behind. Null removes the observer.
using Lrpc2ReleaseObserver = void (*)(const void* block, size_t size);
void Lrpc2SetReleaseObserver(Lrpc2ReleaseObserver observer);

// Zeroes `size` bytes of `block` when wipe is set, tells the observer, frees. Null is ignored.
void Lrpc2ReleaseBlock(void* block, size_t size, bool wipe);
