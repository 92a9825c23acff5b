/*
 * Frees codec blocks in one place, zeroing them first when asked and reporting each one to an
 * optional process-wide observer.
 */
#include "lrpc2/lrpc2_release.h"

#include <cstdlib>
#include <cstring>

namespace {
Lrpc2ReleaseObserver g_observer = nullptr;
}

void Lrpc2SetReleaseObserver(Lrpc2ReleaseObserver observer) { g_observer = observer; }

void Lrpc2ReleaseBlock(void* block, size_t size, bool wipe) {
    if (block == nullptr) return;
    // explicit_bzero cannot be optimised away ahead of free().
    if (wipe && size > 0) explicit_bzero(block, size);
    if (g_observer != nullptr) g_observer(block, size);
    free(block);
}
