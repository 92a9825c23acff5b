// Keeps the framework's locks usable in a forked child (internal).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZFW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZFW_TSAN 1
#endif
#endif
#ifdef ZFW_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zfw {

// Installs the fork handlers once per process: before fork the forking thread takes every
// framework lock the logger, its writer and the run queues use, so no other thread holds one
// at the moment of the fork; the parent releases them, the child renews them and forgets the
// threads that did not survive.
void registerForkHandlers();

// In the child, a lock the forking thread took before the fork is made anew instead of being
// released; this tells ThreadSanitizer that it is free.
inline void noteRenewedInChild(void* lock) {
#ifdef ZFW_TSAN
    __tsan_mutex_pre_unlock(lock, __tsan_mutex_recursive_unlock);
    __tsan_mutex_post_unlock(lock, __tsan_mutex_recursive_unlock);
#else
    (void)lock;
#endif
}

}  // namespace zfw
