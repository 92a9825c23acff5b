// Run-time changes: setting, deleting, and joining value lists into storable text.
#include "props_internal.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Lets callers pass a null status pointer; the code is then reported only through the return
// value.
void setStatus(int* status, int value) {
    if (status) *status = value;
}

// Maps the five control characters that have a letter escape to that two-character escape. Any
// other character gives null and is handled by the other branches of escapeValueText.
const char* controlEscapeText(char c) {
    switch (c) {
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: return nullptr;
    }
}

// Turns a keep-references marker at text[i] ('$') back into file form; returns characters used.
size_t restoreReference(const std::string& text, size_t i, std::string* out) {
    // A second '$' right after the first marks a literal dollar. It becomes the escape \$ and both
    // characters are consumed.
    if (i + 1 < text.size() && text[i + 1] == '$') {
        *out += "\\$";  // a literal dollar
        return 2;
    }
    size_t len = referenceNameLength(text, i + 1);
    size_t close = i + 1 + len;
    // With no name, or a name not closed by '$', this is not a marker: the '$' is copied alone and
    // the caller's loop handles the rest.
    if (len == 0 || close >= text.size() || text[close] != '$') {
        out->push_back('$');
        return 1;
    }
    *out += text.substr(i, 1 + len);
    // The closing '$' is consumed but not written, so "$HOME$" becomes "$HOME" and used is 4 + 2 =
    // 6.
    size_t used = len + 2;
    // A name character right after the marker would join the name when the text is read again, so
    // it is written as a hex escape. For example, "$A$b" gives "$A\x62" and uses 4 characters.
    if (close + 1 < text.size() && propsIsNameChar(text[close + 1])) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[close + 1]));
        *out += hex;
        ++used;
    }
    return used;
}

}  // namespace

// Escapes one value for writing. Control characters get letter escapes, and quotes and backslashes
// get a backslash. A value that holds a blank, or is empty, is wrapped in double quotes, so a b
// becomes "a b" and the empty value becomes "".
std::string escapeValueText(const char* text, int mode, bool keepInternalRefs) {
    std::string in = text ? text : "";
    bool quoteWhole = in.find(' ') != std::string::npos || in.empty();
    std::string out;
    for (size_t i = 0; i < in.size();) {
        char c = in[i];
        if (const char* ctl = controlEscapeText(c)) {
            out += ctl;
        } else if (c == '"' || c == '\'' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == ',') {
            // Inside whole quoting a comma is plain text. Unquoted, it would separate list items,
            // so it is escaped: x,y becomes x\,y.
            out += quoteWhole ? "," : "\\,";
        } else if (c == '$') {
            // Expanded text holds no references any more, so every '$' is escaped to stay literal.
            // In the other mode the markers left by transformVariables are either kept or turned
            // back into file form.
            if (mode == PROPS_MODE_EXPAND) {
                out += "\\$";
            } else if (keepInternalRefs) {
                out.push_back('$');
            } else {
                // restoreReference has already written its output and returns how many input
                // characters it took, so the shared ++i is skipped.
                i += restoreReference(in, i, &out);
                continue;
            }
        } else {
            out.push_back(c);
        }
        ++i;
    }
    return quoteWhole ? "\"" + out + "\"" : out;
}

// Joins the first column of each non-empty row into one line of escaped items separated by blanks.
// The result is held by the handle's cache under no name, not in caller memory.
const char* valueListToString(Properties2Handle* h, const ValueList* list, int mode, int* status) {
    if (!propsValid(h) || list == nullptr) {
        setStatus(status, -22);
        return nullptr;
    }
    setStatus(status, 0);
    try {
        // Each item is escaped on its own, so that an item holding a blank is quoted alone and
        // the list reads back with the same items.
        std::string joined;
        {
            // The list's own mutex is held only while rows are read. It is released before the
            // string goes to cacheString.
            std::lock_guard<std::mutex> lock(list->mutex);
            for (const auto& row : list->rows) {
                if (row.empty()) continue;
                if (!joined.empty()) joined.push_back(' ');
                joined += escapeValueText(row[0].c_str(), mode, false);
            }
        }
        return cacheString(h, nullptr, std::move(joined));
    } catch (const std::bad_alloc&) {
        PROPS_TRACE(h, TRACE_ERROR, "Error to allocate memory.\n");
        setStatus(status, -12);
        return nullptr;
    }
}

// Stores value verbatim as both raw and decoded text, with no variable transformation. An existing
// entry of the name is overwritten where it stands, and a new one goes to the front. An empty name
// gives -5.
int setProperty(Properties2Handle* h, const char* name, const char* value) {
    if (!propsValid(h) || name == nullptr || value == nullptr) return -22;
    if (*name == '\0') return -5;
    try {
        EntriesLock lock(h);
        PropEntry& e = defineEntry(h, ENTRY_PROPERTIES, name);
        e.raw = value;
        e.value = value;
        // A list built from the old text must not be returned for the name again.
        forgetCachedList(h, name);
    } catch (const std::bad_alloc&) {
        return -12;
    }
    return 0;
}

// Changes only the raw text of an existing property and leaves its decoded value as it was. A
// missing name gives -2 rather than creating an entry.
int setPropertyInternal(Properties2Handle* h, const char* name, const char* rawValue) {
    if (!propsValid(h) || name == nullptr || rawValue == nullptr) return -22;
    try {
        EntriesLock lock(h);
        PropEntry* e = findEntry(h, name, ENTRY_PROPERTIES);
        if (e == nullptr) return -2;
        e->raw = rawValue;
        forgetCachedList(h, name);
    } catch (const std::bad_alloc&) {
        return -12;
    }
    return 0;
}

int setValueList(Properties2Handle* h, const char* name, const ValueList* list, int mode) {
    if (!propsValid(h) || name == nullptr) return -22;
    // A null list changes nothing and reports success.
    if (list == nullptr) return 0;
    int status = 0;
    // The text stays owned by the cache; setProperty copies it into the entry.
    const char* text = valueListToString(h, list, mode, &status);
    if (text == nullptr) return status;
    return setProperty(h, name, text);
}

// Status is 0 whenever the arguments are valid, even when no entry of the name exists, so only the
// return value tells whether something was removed. A property entry is chosen over a KSET entry
// of the same name.
bool deleteProperty(Properties2Handle* h, const char* name, int* status) {
    if (!propsValid(h) || name == nullptr) {
        setStatus(status, -22);
        return false;
    }
    setStatus(status, 0);
    EntriesLock lock(h);
    PropEntry* e = findAnyEntry(h, name);
    if (e == nullptr) return false;
    forgetCachedList(h, name);
    return removeEntry(h, e);
}

bool delPropertySet(Properties2Handle* h, const char* prefix, int* status) {
    if (!propsValid(h) || prefix == nullptr) {
        setStatus(status, -22);
        return false;
    }
    setStatus(status, 0);
    EntriesLock lock(h);
    size_t n = std::strlen(prefix);
    // Matches are collected first and removed afterwards, because erasing from h->entries inside
    // the range loop would invalidate the iterator it is on. The prefix compares
    // case-insensitively, and an empty prefix matches every property entry.
    std::vector<PropEntry*> doomed;
    for (PropEntry& e : h->entries)
        if (e.type == ENTRY_PROPERTIES && ::strncasecmp(e.name.c_str(), prefix, n) == 0) doomed.push_back(&e);
    for (PropEntry* e : doomed) {
        forgetCachedList(h, e->name.c_str());
        removeEntry(h, e);
    }
    return !doomed.empty();
}
