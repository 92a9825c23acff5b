// The entry table: a list, newest first, with a case-insensitive index per entry type.
#include "props_internal.h"

#include <cctype>

namespace {

// Builds the index key from the type digit followed by the lower-cased name, so type 1 with "Foo"
// gives "1foo". Lookups therefore ignore case, and one name can have both a KSET and a PROPERTIES
// entry.
std::string indexKey(int type, const std::string& name) {
    std::string key(1, static_cast<char>('0' + type));
    for (char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return key;
}

}  // namespace

PropEntry* findEntry(Properties2Handle* h, const std::string& name, int type) {
    auto it = h->index.find(indexKey(type, name));
    return it == h->index.end() ? nullptr : &*it->second;
}

PropEntry* findAnyEntry(Properties2Handle* h, const std::string& name) {
    if (PropEntry* e = findEntry(h, name, ENTRY_PROPERTIES)) return e;
    return findEntry(h, name, ENTRY_KSET);
}

PropEntry& defineEntry(Properties2Handle* h, int type, const std::string& name) {
    std::string key = indexKey(type, name);
    auto it = h->index.find(key);
    if (it != h->index.end()) return *it->second;  // redefinition keeps its place
    // New entries go to the front, keeping the list newest first. std::list iterators stay valid
    // across other inserts and erases, which is what lets the index store them.
    h->entries.push_front(PropEntry{});
    PropEntry& e = h->entries.front();
    e.type = type;
    e.name = name;
    h->index.emplace(std::move(key), h->entries.begin());
    return e;
}

bool removeEntry(Properties2Handle* h, PropEntry* e) {
    auto it = h->index.find(indexKey(e->type, e->name));
    // Removes e only if it is the very entry the index holds for its key. Any other pointer leaves
    // both containers untouched and gives false.
    if (it == h->index.end() || &*it->second != e) return false;
    h->entries.erase(it->second);
    h->index.erase(it);
    return true;
}

void freeProperties(Properties2Handle* h) {
    h->index.clear();
    h->entries.clear();
}

int size(Properties2Handle* h) {
    if (!propsValid(h)) return 0;
    EntriesLock lock(h);
    int n = 0;
    // Counts PROPERTIES entries only; KSET entries are left out.
    for (const PropEntry& e : h->entries) n += (e.type == ENTRY_PROPERTIES);
    return n;
}

bool isLoaded(Properties2Handle* h) {
    if (!propsValid(h)) return false;
    EntriesLock lock(h);
    return h->loaded != 0;
}

void dump(Properties2Handle* h, FILE* stream) {
    if (!propsValid(h)) return;
    EntriesLock lock(h);
    for (const PropEntry& e : h->entries) {
        std::string line = std::string("TYPE: ") + (e.type == ENTRY_KSET ? "KSET" : "PROPERTIES") + " NAME: " + e.name +
                           " VALUE: " + (e.value ? *e.value : "(null)") + " INTERVALUE: " + (e.raw ? *e.raw : "(null)") +
                           "\n";
        // With no stream the lines go to the trace at INFO level, so nothing appears unless
        // tracing is on at that level.
        if (stream != nullptr)
            std::fputs(line.c_str(), stream);
        else
            PROPS_TRACE(h, TRACE_INFO, line.c_str());
    }
}
