// The cache ("freelist") of strings and lists handed out; equal objects are handed out once.
#include "props_internal.h"

#include <strings.h>

namespace {

// Names are compared as the store compares property names: without regard to case.
bool sameName(const std::optional<std::string>& recorded, const char* name) {
    // Two absent names match each other; an absent name never matches a present one.
    if (!recorded || name == nullptr) return !recorded && name == nullptr;
    return ::strcasecmp(recorded->c_str(), name) == 0;
}

bool listsMatch(const ValueList& cached, const ValueList& fresh) {
    // lock order: the cached list, then the new one
    std::lock_guard<std::mutex> first(cached.mutex);
    // Both locks are held for the whole comparison, so neither list can change partway through it.
    std::lock_guard<std::mutex> second(fresh.mutex);
    return valueListsEqual(cached, fresh);
}

}  // namespace

// Hands out one pointer for each equal name and text: a repeat returns the stored string and drops
// the new value. The text sits behind a unique_ptr, so its c_str pointer stays valid while the
// record is in the freelist, until releaseCached or delFreeList removes it.
const char* cacheString(Properties2Handle* h, const char* name, std::string value) {
    FreelistLock lock(h);
    for (const CacheRecord& rec : h->freelist) {
        if (rec.kind == CACHE_STRING && sameName(rec.name, name) && *rec.str == value) {
            PROPS_TRACE(h, TRACE_DEBUG, name, " has cached value. Use it.\n");
            return rec.str->c_str();
        }
    }
    CacheRecord rec;
    rec.kind = CACHE_STRING;
    if (name) rec.name = name;
    rec.str = std::make_unique<std::string>(std::move(value));
    h->freelist.push_front(std::move(rec));
    return h->freelist.front().str->c_str();
}

// Works as cacheString does, for lists. On a match the fresh list is destroyed on return and its
// status is discarded; the cached list keeps the status from its first insertion.
const ValueList* cacheList(Properties2Handle* h, const char* name, std::unique_ptr<ValueList> list, int status) {
    FreelistLock lock(h);
    for (const CacheRecord& rec : h->freelist) {
        if (rec.kind == CACHE_LIST && sameName(rec.name, name) && listsMatch(*rec.list, *list)) {
            PROPS_TRACE(h, TRACE_DEBUG, name, " has cached value. Use it.\n");
            return rec.list.get();
        }
    }
    CacheRecord rec;
    rec.kind = CACHE_LIST;
    if (name) rec.name = name;
    rec.list = std::move(list);
    rec.status = status;
    h->freelist.push_front(std::move(rec));
    return h->freelist.front().list.get();
}

const ValueList* findCachedList(Properties2Handle* h, const char* name, int* status) {
    if (name == nullptr) return nullptr;
    FreelistLock lock(h);
    // Records are pushed to the front, so the newest list under a name is found first; only a
    // non-zero stored status overwrites *status.
    for (const CacheRecord& rec : h->freelist) {
        if (rec.kind == CACHE_LIST && sameName(rec.name, name)) {
            if (status && rec.status != 0) *status = rec.status;
            return rec.list.get();
        }
    }
    return nullptr;
}

void delFreeList(Properties2Handle* h) {
    FreelistLock lock(h);
    // After this, every string and list this handle has handed out is invalid.
    h->freelist.clear();
}

void releaseCached(Properties2Handle* h, const void* obj) {
    if (!propsValid(h) || obj == nullptr) return;
    FreelistLock lock(h);
    for (auto it = h->freelist.begin(); it != h->freelist.end(); ++it) {
        const void* held = it->kind == CACHE_STRING ? static_cast<const void*>(it->str->c_str())
                                                    : static_cast<const void*>(it->list.get());
        // Records are matched by address, not content; a pointer this handle never handed out is
        // ignored.
        if (held == obj) {
            h->freelist.erase(it);
            return;
        }
    }
}

void forgetCachedList(Properties2Handle* h, const char* name) {
    FreelistLock lock(h);
    for (CacheRecord& rec : h->freelist) {
        // kept alive for callers still holding it, but no longer found under the changed name
        if (rec.kind == CACHE_LIST && rec.name && sameName(rec.name, name)) rec.name.reset();
    }
}
