// Internals of the property store shared by its source files and its tests.
#pragma once

#include "props/properties2.h"

#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

constexpr uint32_t PROPS_MAGIC = 0x39A7B842u;
constexpr const char* PROPS_MAIN_CONFIG = "/etc/zandrelcx/zandrelcx.conf";
constexpr const char* PROPS_SITE_DIR = "/var/zandrelpq/";
constexpr const char* PROPS_TRACE_PATTERN = "/var/zandrelcx/cproperties.log.%d";
constexpr const char* PROPS_DEBUG_ENV = "ZFW_PROPERTIES2_DEBUG";
constexpr size_t PROPS_LINE_BUFFER = 1024;  // a line holds at most 1023 characters

enum PropsTraceLevel {
    TRACE_NONE = 0,
    TRACE_ERROR = 1,
    TRACE_WARNING = 2,
    TRACE_INFO = 3,
    TRACE_DEBUG = 4,
    TRACE_TRACE = 5,
    TRACE_LOCK = 6,
};

enum PropEntryType { ENTRY_KSET = 0, ENTRY_PROPERTIES = 1 };

struct PropEntry {
    int type = ENTRY_PROPERTIES;
    std::string name;
    std::optional<std::string> raw;    // after variable transformation, before decoding
    std::optional<std::string> value;  // what string queries return
    bool saved = false;
};

struct ValueList {
    explicit ValueList(int cols) : columns(cols) {}
    int columns;
    mutable std::mutex mutex;
    std::vector<std::vector<std::string>> rows;
};

enum CacheKind { CACHE_STRING = 0, CACHE_LIST = 1 };

struct CacheRecord {
    int kind = CACHE_STRING;
    std::optional<std::string> name;
    std::unique_ptr<std::string> str;
    std::unique_ptr<ValueList> list;
    int status = 0;  // of the list file failure a list was built after, repeated on every hit
};

struct Properties2Handle {
    Properties2Ops ops{};
    uint32_t magic = 0;
    int loaded = 0;
    int mode = PROPS_MODE_EXPAND;
    std::list<PropEntry> entries;  // newest first
    std::unordered_map<std::string, std::list<PropEntry>::iterator> index;  // type + lower-case name
    std::list<CacheRecord> freelist;  // newest first
    std::mutex entriesMutex;
    std::mutex freelistMutex;
    int traceFd = -1;
    int traceLevel = 0;
};

// ---- handle and loading ----
bool propsValid(const Properties2Handle* h);
// newProps with the debug setting and trace path given explicitly (envValue null: tracing off).
int newPropsTraced(Properties2Handle** out, int mode, const char* envValue, const char* tracePattern);
int loadFromFileAt(Properties2Handle* h, const char* path, int mode, const char* siteDir);
int loadFromStreamAt(Properties2Handle* h, FILE* stream, int mode, const char* siteDir);

// ---- trace ----
void propsTraceWrite(const Properties2Handle* h, int level, const char* func, int line,
                     std::initializer_list<const char*> pieces);
inline bool propsTraceOn(const Properties2Handle* h, int level) {
    return h != nullptr && h->magic == PROPS_MAGIC && h->traceFd >= 0 && level <= h->traceLevel;
}
#define PROPS_TRACE(h, level, ...)                                                  \
    do {                                                                            \
        if (propsTraceOn((h), (level)))                                             \
            propsTraceWrite((h), (level), __func__, __LINE__, {__VA_ARGS__});       \
    } while (0)

// Lock guards that leave LOCK-level trace records.
class EntriesLock {
public:
    explicit EntriesLock(Properties2Handle* h);
    ~EntriesLock();
    EntriesLock(const EntriesLock&) = delete;
    EntriesLock& operator=(const EntriesLock&) = delete;

private:
    Properties2Handle* h_;
};
class FreelistLock {
public:
    explicit FreelistLock(Properties2Handle* h);
    ~FreelistLock();
    FreelistLock(const FreelistLock&) = delete;
    FreelistLock& operator=(const FreelistLock&) = delete;

private:
    Properties2Handle* h_;
};

// ---- entries (entries mutex held) ----
PropEntry* findEntry(Properties2Handle* h, const std::string& name, int type);
PropEntry* findAnyEntry(Properties2Handle* h, const std::string& name);  // PROPERTIES first, then KSET
PropEntry& defineEntry(Properties2Handle* h, int type, const std::string& name);
bool removeEntry(Properties2Handle* h, PropEntry* e);
void freeProperties(Properties2Handle* h);

// ---- text ----
bool propsIsSpace(char c);
bool propsIsNameChar(char c);
// Follows quoting over one character: a ' or " opens a quote when none is open and closes its own;
// inside a quote the other one is plain text. True when c is a quote character.
inline bool trackQuote(char c, char* quote) {
    if (c != '\'' && c != '"') return false;
    if (*quote == 0)
        *quote = c;
    else if (*quote == c)
        *quote = 0;
    return true;
}
// Reads one logical line (1023-character buffer, continuations joined). 1 = line, 0 = end, -5 = error.
int readLogicalLine(FILE* stream, bool commentDetect, std::string* line);
// One physical line of at most 1023 characters, no continuations. Same results.
int readPhysicalLine(FILE* stream, std::string* line);
struct KeyValue {
    std::string keyText;  // as spelled in the line
    std::string key;      // decoded and unquoted
    std::optional<std::string> value;  // normalised, control escapes applied
};
bool splitKeyValue(const std::string& line, KeyValue* kv);  // false: the line has no key
std::string decodeEscapesOutsideQuotes(const std::string& s);
bool isWhollyQuoted(const std::string& s);
std::string unquoteWhole(const std::string& s);  // unchanged unless wholly quoted
std::string processRawValue(const std::string& raw);  // decode, then unquote

// ---- variables ----
// Mode 1 expands references (entries mutex held for property look-ups); mode 0 marks them.
std::string transformVariables(Properties2Handle* h, int mode, const std::string& in);
std::string unExpandText(const std::string& in);
// Length of the reference name after a '$' at start: a run of name characters, or one digit.
size_t referenceNameLength(const std::string& s, size_t start);
void readSiteVariables(Properties2Handle* h, const char* siteDir);
std::string readSiteVariableFile(const std::string& path, bool isZone);

// ---- secure open ----
enum OpenWaiver : unsigned {
    WAIVE_SYMLINK = 1u,
    WAIVE_HARDLINKS = 2u,
    WAIVE_WORLD_WRITABLE = 4u,
    WAIVE_OWNER = 8u,
    WAIVE_ALL = 15u,
};
// Returns 0 with *fd set, or an open status 1..11 (see openStatusToLoadStatus).
int openChecked(const char* path, unsigned waivers, int* fd);
int openStatusToLoadStatus(int openStatus);

// ---- value lists ----
void splitValueText(const std::string& text, ValueList* list);
int readListFile(Properties2Handle* h, FILE* stream, ValueList* list);  // 0 or -12
bool valueListsEqual(const ValueList& a, const ValueList& b);
// Builds (or finds in the cache) the value list of name; entries mutex held.
const ValueList* buildValueList(Properties2Handle* h, const char* name, const char* def, int* status);

// ---- cache (takes the freelist mutex) ----
const char* cacheString(Properties2Handle* h, const char* name, std::string value);
const ValueList* cacheList(Properties2Handle* h, const char* name, std::unique_ptr<ValueList> list, int status = 0);
const ValueList* findCachedList(Properties2Handle* h, const char* name, int* status);
void delFreeList(Properties2Handle* h);
// After a change of name its cached list stays valid but is no longer returned for the name.
void forgetCachedList(Properties2Handle* h, const char* name);

// ---- saving ----
int saveProperties(Properties2Handle* h, const char* path);
