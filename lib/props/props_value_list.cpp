// Value lists: the list object, splitting values into items, list files and list building.
#include "props_internal.h"

#include <cstring>
#include <unistd.h>

namespace {

// An item ends at a comma or at any of the whitespace characters that propsIsSpace also accepts.
bool isListSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\v' || c == '\n' || c == '\r' || c == '\f'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && propsIsSpace(s[b])) ++b;
    while (e > b && propsIsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Each item becomes a row of a single column.
void appendItem(ValueList* list, std::string item) { list->rows.push_back({std::move(item)}); }

// Trace text for a list file that could not be used.
std::string openFailureText(int openStatus, const std::string& path, const char* name) {
    // A null name prints as an empty property name.
    const std::string prop = name ? name : "";
    switch (openStatus) {
        case 1: return "Config file does not exist: " + path + "\n";
        case 2:
            return "Config file [" + path + "]is not owned by root. Skip reading config file for property " + prop +
                   ". Please change its owner to root to enhance security.\n";
        case 3:
            return "Config file [" + path + "] is world writable. Skip reading config file for property " + prop +
                   ". Please ensure the file is not world writable to enhance security.\n";
        case 4:
            return "No permission to access config file [" + path + "]. Skip reading config file for property " +
                   prop + ". Please ensure the file is accessible.\n";
        case 5:
            return "Config file [" + path + "] is symlink. Skip reading config file for property " + prop +
                   ". Please ensure the file is not symlink\n";
        case 6:
            return "Config file [" + path + "] has more than one hardlinks. Skip reading config file for property " +
                   prop + ". Please ensure the file has only one hardlink\n";
        // Also covers statuses not named above, such as a file that is not regular (9), a path
        // that names a different file (11) or exhausted resources (12).
        default:
            return "Cannot open config file [" + path + "] due to unknown error. Skip reading config file for property " +
                   prop + ".\n";
    }
}

// Reads the list file at path into a new list; 0 or a load status.
int readListFilePath(Properties2Handle* h, const std::string& path, const char* name, std::unique_ptr<ValueList>* out) {
    int fd = -1;
    // Waivers of 0 apply every check: the file must be regular, not a symlink, have one hard link,
    // not be world-writable and have an owner uid below 5.
    int openStatus = openChecked(path.c_str(), 0, &fd);
    if (openStatus != 0) {
        std::string text = openFailureText(openStatus, path, name);
        PROPS_TRACE(h, TRACE_ERROR, text.c_str());
        // Statuses 2, 3, 5 and 6 become -125, 1 becomes -2, 4 becomes -1, 12 becomes -12 and the
        // rest become -5.
        return openStatusToLoadStatus(openStatus);
    }
    PROPS_TRACE(h, TRACE_DEBUG, "Opening config file: ", path.c_str(), "\n");
    FILE* stream = ::fdopen(fd, "r");
    // The stream did not take the descriptor, so it is closed here. Any fdopen failure is reported
    // as -12.
    if (stream == nullptr) {
        ::close(fd);
        return -12;
    }
    auto list = std::make_unique<ValueList>(1);
    int rc = readListFile(h, stream, list.get());
    std::fclose(stream);
    // Only a completely read list replaces *out. On failure the unique_ptr frees the partial list.
    if (rc == 0) *out = std::move(list);
    return rc;
}

}  // namespace

// Splits at separators only while quote is 0, with quote updated by trackQuote. Each piece then
// has its escapes outside quotes decoded and is unquoted if wholly quoted. Empty pieces are
// dropped, so "a,,b" gives the two items a and b.
void splitValueText(const std::string& text, ValueList* list) {
    std::string cur;
    char quote = 0;
    auto flush = [&]() {
        if (cur.empty()) return;
        appendItem(list, unquoteWhole(decodeEscapesOutsideQuotes(cur)));
        cur.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash and the character after it are copied as a pair, so an escaped separator
        // neither splits the item nor reaches trackQuote. A lone backslash at the end is treated
        // as an ordinary character.
        if (c == '\\' && i + 1 < text.size()) {
            cur.push_back(c);
            cur.push_back(text[++i]);
            continue;
        }
        if (quote == 0 && isListSeparator(c)) {
            flush();
            continue;
        }
        trackQuote(c, &quote);
        cur.push_back(c);
    }
    flush();
}

// Works on physical lines, without continuations. Each line is trimmed and skipped when blank or a
// comment, unquoted if wholly quoted, then split at commas and whitespace. No quote tracking or
// escape decoding happens here, so the line "a b" in double quotes still gives the two items a and
// b.
int readListFile(Properties2Handle* h, FILE* stream, ValueList* list) {
    std::string line;
    try {
        for (;;) {
            int rc = readPhysicalLine(stream, &line);
            if (rc <= 0) break;  // a read error ends the list like the end of the file
            std::string item = trim(line);
            if (item.empty() || item[0] == '#' || item[0] == '!') continue;
            item = unquoteWhole(item);
            size_t start = 0;
            // i runs up to item.size() inclusive so that the last piece is appended. Because of
            // the i > start test, adjacent separators add no empty item.
            for (size_t i = 0; i <= item.size(); ++i) {
                if (i == item.size() || item[i] == ',' || propsIsSpace(item[i])) {
                    if (i > start) appendItem(list, item.substr(start, i - start));
                    start = i + 1;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        PROPS_TRACE(h, TRACE_ERROR, "Memory allocation error.\n");
        // The rows already appended are dropped, so no partial list reaches the caller.
        list->rows.clear();
        return -12;
    }
    return 0;
}

// Compares the column counts and every row by value, without taking either list's mutex.
bool valueListsEqual(const ValueList& a, const ValueList& b) { return a.columns == b.columns && a.rows == b.rows; }

const ValueList* buildValueList(Properties2Handle* h, const char* name, const char* def, int* status) {
    if (const ValueList* cached = findCachedList(h, name, status)) {
        PROPS_TRACE(h, TRACE_DEBUG, name, " has cached value. Use it.\n");
        return cached;
    }
    const PropEntry* e = findEntry(h, name, ENTRY_PROPERTIES);
    // An entry without a raw value counts as absent, and the default text is used instead.
    bool fromDefault = !(e && e->raw);
    std::string text;
    if (!fromDefault)
        text = *e->raw;
    else if (def != nullptr)
        text = def;
    // Empty text, and a missing entry with a null default, return nullptr without setting status.
    if (text.empty()) {
        PROPS_TRACE(h, TRACE_TRACE, " Leave: Value list is empty\n");
        return nullptr;
    }
    std::unique_ptr<ValueList> list;
    int failure = 0;
    // Text beginning "file:" names a list file by the rest of the text. The loop reads at most two
    // files: the entry's file, then once the default's file if the default also begins "file:". A
    // default without that prefix ends the loop and is split below.
    while (text.compare(0, 5, "file:") == 0) {
        int rc = readListFilePath(h, text.substr(5), name, &list);
        if (rc == 0) break;
        // The first failure is kept and passed to cacheList even when the fallback succeeds.
        failure = rc;
        if (status) *status = rc;
        // An exhausted-memory failure skips the fallback.
        if (rc == -12) return nullptr;
        // The fallback is taken once: a failing default list must not be retried.
        if (fromDefault || def == nullptr || *def == '\0') return nullptr;
        text = def;
        fromDefault = true;
    }
    // Reached when the text is not a file reference, which includes a plain default taken after a
    // failed file.
    if (!list) {
        list = std::make_unique<ValueList>(1);
        splitValueText(text, list.get());
    }
    return cacheList(h, name, std::move(list), failure);
}

// A null list counts as 0. The count is read under the list's mutex.
int valueListCount(const ValueList* list) {
    if (list == nullptr) return 0;
    std::lock_guard<std::mutex> lock(list->mutex);
    return static_cast<int>(list->rows.size());
}

int valueListColumns(const ValueList* list) { return list ? list->columns : 0; }

// Returns null for a null list, a negative index, or a row or column past the end.
const char* valueListItem(const ValueList* list, int row, int column) {
    if (list == nullptr || row < 0 || column < 0) return nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    if (static_cast<size_t>(row) >= list->rows.size()) return nullptr;
    const std::vector<std::string>& r = list->rows[static_cast<size_t>(row)];
    if (static_cast<size_t>(column) >= r.size()) return nullptr;
    return r[static_cast<size_t>(column)].c_str();
}

// A count below 1 and an allocation failure both return nullptr.
ValueList* newValueList(int columns) {
    if (columns < 1) return nullptr;
    try {
        return new ValueList(columns);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Reads exactly list->columns pointers from columns and stores a null one as an empty string. The
// row is built before the mutex is taken, so the lock covers only the push.
int valueListAppend(ValueList* list, const char* const* columns) {
    if (list == nullptr || columns == nullptr) return -22;
    try {
        std::vector<std::string> row;
        for (int i = 0; i < list->columns; ++i) row.emplace_back(columns[i] ? columns[i] : "");
        std::lock_guard<std::mutex> lock(list->mutex);
        list->rows.push_back(std::move(row));
    } catch (const std::bad_alloc&) {
        return -12;
    }
    return 0;
}

// Deleting a null list does nothing.
void freeValueList(ValueList* list) { delete list; }
