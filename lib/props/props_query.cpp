// Typed queries on a handle.
#include "props_internal.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

namespace {

void setStatus(int* status, int value) {
    if (status) *status = value;
}

// Value of the entry, null when there is none or it has no value; entries mutex held.
const std::string* entryValue(Properties2Handle* h, const char* name) {
    // A property entry wins over a KSET entry of the same name. An entry defined without a value
    // counts as absent.
    const PropEntry* e = findAnyEntry(h, name);
    return (e && e->value) ? &*e->value : nullptr;
}

struct TimeUnit {
    char letter;
    long factor;
};
// Factors are in seconds, and units are case-sensitive: 'm' is 60, while 'M' is 2628000, a twelfth
// of the 31536000 of 'y', which is 365 days.
const TimeUnit TIME_UNITS[] = {
    {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}, {'M', 2628000}, {'y', 31536000},
};

long unitFactor(Properties2Handle* h, char unit) {
    for (const TimeUnit& u : TIME_UNITS)
        if (u.letter == unit) return u.factor;
    char text[2] = {unit, '\0'};
    PROPS_TRACE(h, TRACE_WARNING, "Bad unit specification in property file: ", text, "\n");
    // 0 marks an unknown unit, and callers then fall back to a default.
    return 0;
}

// Time spans are 32-bit values; a product beyond that range is clamped instead of wrapping.
long clampedSpan(Properties2Handle* h, long long count, long factor) {
    long long product = 0;
    // For example, 100000 with 'd' is 8640000000, above INT32_MAX, so the result is INT32_MAX. A
    // negative product clamps to INT32_MIN.
    if (__builtin_mul_overflow(count, static_cast<long long>(factor), &product) || product > INT32_MAX ||
        product < INT32_MIN) {
        PROPS_TRACE(h, TRACE_WARNING, "Time span out of range. Clamped.\n");
        return (count < 0) != (factor < 0) ? INT32_MIN : INT32_MAX;
    }
    return static_cast<long>(product);
}

bool textIsOneOf(const char* text, std::initializer_list<const char*> words) {
    // Comparison ignores case, so "YES" matches "yes".
    for (const char* w : words)
        if (::strcasecmp(text, w) == 0) return true;
    return false;
}

}  // namespace

const char* getPropertyWithDefault(Properties2Handle* h, const char* name, const char* def, int* status) {
    if (!propsValid(h) || name == nullptr) {
        setStatus(status, -22);
        return def;
    }
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", name, "\n");
    setStatus(status, 0);
    try {
        EntriesLock lock(h);
        const std::string* value = entryValue(h, name);
        // Null is returned, without touching the cache, only when both the entry and the default
        // are missing.
        if (value == nullptr && def == nullptr) return nullptr;
        // The result is a copy held by the handle's cache rather than a pointer into the entry, so
        // it outlives the entries lock.
        return cacheString(h, name, value ? *value : std::string(def));
    } catch (const std::bad_alloc&) {
        setStatus(status, -12);
        // On allocation failure the default is still returned, with status -12.
        return def;
    }
}

const char* getProperty(Properties2Handle* h, const char* name, int* status) {
    return getPropertyWithDefault(h, name, nullptr, status);
}

static int intValue(Properties2Handle* h, const char* name, int def, int* status) {
    if (!propsValid(h) || name == nullptr) {
        setStatus(status, -22);
        return def;
    }
    setStatus(status, 0);
    EntriesLock lock(h);
    const std::string* value = entryValue(h, name);
    // A missing, valueless or empty entry gives the default with status 0. The digits are not
    // checked to the end, so "12abc" gives 12 and "abc" gives 0.
    if (value == nullptr || value->empty()) return def;
    long n = std::strtol(value->c_str(), nullptr, 10);
    // strtol returns long, which can be wider than int, so out-of-range numbers are clamped; where
    // long has 64 bits, "9999999999" gives INT_MAX.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

static unsigned int uintValue(Properties2Handle* h, const char* name, unsigned int def, int* status) {
    if (!propsValid(h) || name == nullptr) {
        setStatus(status, -22);
        return def;
    }
    setStatus(status, 0);
    EntriesLock lock(h);
    const std::string* value = entryValue(h, name);
    if (value == nullptr || value->empty()) return def;
    // Base 0 lets the text choose the base: "0x10" is 16, "010" is 8 and "10" is 10. The result is
    // clamped to the unsigned int range.
    unsigned long n = std::strtoul(value->c_str(), nullptr, 0);
    return n > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(n);
}

static bool boolValue(Properties2Handle* h, const char* name, bool def, int* status) {
    if (!propsValid(h) || name == nullptr) {
        setStatus(status, -22);
        return def;
    }
    setStatus(status, 0);
    EntriesLock lock(h);
    const std::string* value = entryValue(h, name);
    if (value == nullptr) return def;
    if (textIsOneOf(value->c_str(), {"true", "yes", "1"})) return true;
    if (textIsOneOf(value->c_str(), {"false", "no", "0"})) return false;
    // Any text other than the six accepted words, including an empty value, gives the default.
    return def;
}

static long timeValue(Properties2Handle* h, const char* name, char unit, long count, int* status) {
    if (!propsValid(h) || name == nullptr) {
        setStatus(status, -22);
        return -1;
    }
    setStatus(status, 0);
    // The default span is count times the factor of unit, so unit 'm' with count 5 gives 300. An
    // unknown unit makes the default 0.
    long defaultFactor = unitFactor(h, unit);
    long def = clampedSpan(h, count, defaultFactor);
    EntriesLock lock(h);
    const std::string* value = entryValue(h, name);
    if (value == nullptr || value->empty()) return def;
    const char* text = value->c_str();
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &end, 10);
    if (end == text) return def;
    // -1 is returned as it is, with no unit applied.
    if (n == -1) return -1;
    if (n < -1) {
        PROPS_TRACE(h, TRACE_WARNING, "Negative time specification in property file for ", name,
                    " is ignored.  Using default.\n");
        setStatus(status, -22);
        return def;
    }
    // With no suffix the number is taken in the caller's unit, so "5" with unit 'h' gives 18000.
    if (*end == '\0') return clampedSpan(h, n, defaultFactor);
    // Only the first character after the number is read as the unit, so "2hours" gives 7200. "5 "
    // tries the blank as a unit, warns and falls back to the default.
    long factor = unitFactor(h, *end);
    if (factor == 0) return def;
    return clampedSpan(h, n, factor);
}

const ValueList* getValueList(Properties2Handle* h, const char* name, const char* def, int* status) {
    if (!propsValid(h) || name == nullptr) {
        setStatus(status, -22);
        return nullptr;
    }
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", name, "\n");
    setStatus(status, 0);
    try {
        EntriesLock lock(h);
        // buildValueList may replace the 0 status, for example with the failure status that a
        // cached list was built after.
        return buildValueList(h, name, def, status);
    } catch (const std::bad_alloc&) {
        setStatus(status, -12);
        return nullptr;
    }
}

// Compares str exactly, with case, against the first column of each row.
static bool listMembership(Properties2Handle* h, const char* name, const char* str, const char* def,
                           int* status) {
    if (str == nullptr) {
        setStatus(status, -22);
        return false;
    }
    try {
        // Without a usable handle or name, the default text is split into items and searched
        // directly. Status is -22 even when a match is found.
        if (!propsValid(h) || name == nullptr) {
            // answered from the default text alone
            setStatus(status, -22);
            if (def == nullptr) return false;
            ValueList items(1);
            splitValueText(def, &items);
            for (const auto& row : items.rows)
                if (row[0] == str) return true;
            return false;
        }
        setStatus(status, 0);
        EntriesLock lock(h);
        const ValueList* list = buildValueList(h, name, def, status);
        if (list == nullptr) return false;
        // The list's mutex is held while its rows are scanned.
        std::lock_guard<std::mutex> listLock(list->mutex);
        for (const auto& row : list->rows)
            if (!row.empty() && row[0] == str) return true;
        return false;
    } catch (const std::bad_alloc&) {
        setStatus(status, -12);
        return false;
    }
}

// Each row holds the name, decoded value and raw text of one property entry, newest first. Unset
// values appear as empty strings, and the list is owned by the handle's cache.
const ValueList* getPropertyList(Properties2Handle* h, const char* prefix, int* status) {
    if (!propsValid(h)) {
        setStatus(status, -22);
        return nullptr;
    }
    setStatus(status, 0);
    try {
        EntriesLock lock(h);
        auto list = std::make_unique<ValueList>(3);
        std::string pre = prefix ? prefix : "";
        for (const PropEntry& e : h->entries) {
            if (e.type != ENTRY_PROPERTIES) continue;
            // The prefix here is case-sensitive and must be followed by at least one more
            // character, so with prefix "db." an entry named exactly "db." is left out. A null
            // prefix lists every property.
            if (prefix && (e.name.size() <= pre.size() || e.name.compare(0, pre.size(), pre) != 0)) continue;
            list->rows.push_back({e.name, e.value.value_or(""), e.raw.value_or("")});
        }
        // No match gives null with status 0.
        if (list->rows.empty()) return nullptr;
        return cacheList(h, nullptr, std::move(list));
    } catch (const std::bad_alloc&) {
        PROPS_TRACE(h, TRACE_ERROR, "Memory allocation failed in creating property list.\n");
        setStatus(status, -12);
        return nullptr;
    }
}

// Public entry points: the queries above with their entry and result in the trace.
namespace {

// Trace pieces are C strings, so null arguments are shown as "null".
const char* orNull(const char* s) { return s ? s : "null"; }

}  // namespace

int getInt(Properties2Handle* h, const char* name, int def, int* status) {
    // PROPS_TRACE checks the handle itself, so for a null or invalid handle no record is written
    // and intValue reports -22.
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", orNull(name), " ", std::to_string(def).c_str(), "\n");
    int value = intValue(h, name, def, status);
    PROPS_TRACE(h, TRACE_TRACE, " Return: ", std::to_string(value).c_str(), "\n");
    return value;
}

unsigned int getUInt(Properties2Handle* h, const char* name, unsigned int def, int* status) {
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", orNull(name), " ", std::to_string(def).c_str(), "\n");
    unsigned int value = uintValue(h, name, def, status);
    PROPS_TRACE(h, TRACE_TRACE, " Return: ", std::to_string(value).c_str(), "\n");
    return value;
}

bool getBool(Properties2Handle* h, const char* name, bool def, int* status) {
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", orNull(name), def ? " true\n" : " false\n");
    bool value = boolValue(h, name, def, status);
    PROPS_TRACE(h, TRACE_TRACE, " Return: ", value ? "true\n" : "false\n");
    return value;
}

long getTime(Properties2Handle* h, const char* name, char unit, long count, int* status) {
    char unitText[2] = {unit, '\0'};
    // unitText follows the count directly, so a call with 5 and 'm' is traced as "5m".
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", orNull(name), " ", std::to_string(count).c_str(), unitText, "\n");
    long value = timeValue(h, name, unit, count, status);
    PROPS_TRACE(h, TRACE_TRACE, " Return: ", std::to_string(value).c_str(), "\n");
    return value;
}

bool isStringInPropertyList(Properties2Handle* h, const char* name, const char* str, const char* def,
                            int* status) {
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", orNull(name), " ", orNull(str), " ", orNull(def), "\n");
    bool value = listMembership(h, name, str, def, status);
    PROPS_TRACE(h, TRACE_TRACE, " Return: ", value ? "true\n" : "false\n");
    return value;
}
