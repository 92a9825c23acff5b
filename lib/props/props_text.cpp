// Line reading, key/value splitting, whitespace normalising, escapes and unquoting.
#include "props_internal.h"

#include <cstring>

namespace {

constexpr size_t LINE_CHARS = PROPS_LINE_BUFFER - 1;

bool isEscapedAt(const std::string& s, size_t i) {
    size_t n = 0;
    while (i > n && s[i - n - 1] == '\\') ++n;
    return (n % 2) == 1;
}

bool atEnd(FILE* f) {
    int c = getc(f);
    if (c == EOF) return true;
    ungetc(c, f);
    return false;
}

// Reads at most cap characters of the current physical line; the newline is consumed, not
// stored. A NUL byte ends the text of the line (the rest up to the newline is skipped).
// 1 = got a line, 0 = end of stream before any character, -5 = read error. The stream is locked
// once per line rather than once per character.
int readPhysicalLocked(FILE* f, size_t cap, std::string* out) {
    out->clear();
    size_t taken = 0;
    bool any = false;
    bool sawNul = false;
    while (taken < cap) {
        int c = getc_unlocked(f);
        if (c == EOF) {
            if (ferror_unlocked(f)) return -5;
            return any ? 1 : 0;
        }
        any = true;
        if (c == '\n') return 1;
        if (c == '\0') sawNul = true;
        if (!sawNul) out->push_back(static_cast<char>(c));
        ++taken;
    }
    // a line of exactly the buffer size must not leave a spurious empty line behind
    int c = getc_unlocked(f);
    if (c != '\n' && c != EOF) ungetc(c, f);
    if (c == EOF && ferror_unlocked(f)) return -5;
    return 1;
}

int readPhysical(FILE* f, size_t cap, std::string* out) {
    flockfile(f);
    int rc = readPhysicalLocked(f, cap, out);
    funlockfile(f);
    return rc;
}

bool isSeparator(char c) { return c != '\0' && std::strchr(" \r\n\v\f\t:=", c) != nullptr; }

char controlEscape(char c) {
    switch (c) {
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        default: return '\0';
    }
}

int upperHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escape starting at s[i] (a backslash with a following character); returns the
// number of characters consumed.
size_t decodeEscapeAt(const std::string& s, size_t i, std::string* out) {
    char next = s[i + 1];
    if (char ctl = controlEscape(next)) {
        out->push_back(ctl);
        return 2;
    }
    if (next == 'x' && i + 3 < s.size() && upperHexDigit(s[i + 2]) >= 0 && upperHexDigit(s[i + 3]) >= 0) {
        out->push_back(static_cast<char>(upperHexDigit(s[i + 2]) * 16 + upperHexDigit(s[i + 3])));
        return 4;
    }
    out->push_back(next);
    return 2;
}

std::string normaliseWhitespace(const std::string& v) {
    std::string out;
    bool pendingBlank = false;
    char quote = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (quote == 0 && propsIsSpace(c)) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) {
            out.push_back(' ');
            pendingBlank = false;
        }
        if (c == '\\' && i + 1 < v.size()) {
            out.push_back(c);
            out.push_back(v[++i]);
            continue;
        }
        trackQuote(c, &quote);
        out.push_back(c);
    }
    return out;
}

std::string applyControlEscapes(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            if (char ctl = controlEscape(v[i + 1])) {
                out.push_back(ctl);
            } else {
                out.push_back('\\');
                out.push_back(v[i + 1]);
            }
            ++i;
            continue;
        }
        out.push_back(v[i]);
    }
    return out;
}

}  // namespace

bool propsIsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool propsIsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int readLogicalLine(FILE* stream, bool commentDetect, std::string* line) {
    int rc = readPhysical(stream, LINE_CHARS, line);
    if (rc <= 0) return rc;
    if (commentDetect && !line->empty() && ((*line)[0] == '#' || (*line)[0] == '!')) line->clear();
    while (!line->empty() && line->back() == '\\' && !isEscapedAt(*line, line->size() - 1) && !atEnd(stream)) {
        line->back() = ' ';
        size_t room = LINE_CHARS - line->size();
        if (room == 0) break;  // the buffer is full: the next physical line stands alone
        std::string next;
        rc = readPhysical(stream, room, &next);
        if (rc < 0) return rc;
        if (rc == 0) break;
        *line += next;
    }
    return 1;
}

std::string decodeEscapesOutsideQuotes(const std::string& s) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            if (quote == 0) {
                i += decodeEscapeAt(s, i, &out);
            } else {  // kept for the unquoting step; the escaped character never toggles quotes
                out.push_back(c);
                out.push_back(s[i + 1]);
                i += 2;
            }
            continue;
        }
        trackQuote(c, &quote);
        out.push_back(c);
        ++i;
    }
    return out;
}

bool isWhollyQuoted(const std::string& s) {
    if (s.size() < 2 || (s[0] != '\'' && s[0] != '"')) return false;
    for (size_t j = 1; j < s.size(); ++j) {
        if (s[j] == s[0] && !isEscapedAt(s, j)) return j == s.size() - 1;
    }
    return false;
}

std::string unquoteWhole(const std::string& s) {
    if (!isWhollyQuoted(s)) return s;
    // The closing quote is the first unescaped one, so the inside holds no unescaped quote of
    // the same kind; only escapes inside double quotes are decoded.
    std::string inner = s.substr(1, s.size() - 2);
    if (s[0] == '\'') return inner;
    std::string out;
    for (size_t i = 0; i < inner.size();) {
        if (inner[i] == '\\' && i + 1 < inner.size()) {
            i += decodeEscapeAt(inner, i, &out);
        } else {
            out.push_back(inner[i++]);
        }
    }
    return out;
}

std::string processRawValue(const std::string& raw) { return unquoteWhole(decodeEscapesOutsideQuotes(raw)); }

bool splitKeyValue(const std::string& line, KeyValue* kv) {
    size_t i = 0;
    while (i < line.size() && propsIsSpace(line[i])) ++i;
    if (i == line.size()) return false;
    size_t j = i;
    while (j < line.size()) {
        if (line[j] == '\\') {
            j += 2;
            continue;
        }
        if (isSeparator(line[j])) break;
        ++j;
    }
    if (j > line.size()) j = line.size();
    kv->keyText = line.substr(i, j - i);
    kv->key = unquoteWhole(decodeEscapesOutsideQuotes(kv->keyText));
    if (kv->key.empty()) return false;
    if (j == line.size()) {
        kv->value.reset();
        return true;
    }
    char sep = line[j];
    size_t k = j + 1;
    if ((sep == ':' || propsIsSpace(sep)) && k < line.size() && line[k] == '=') ++k;
    kv->value = applyControlEscapes(normaliseWhitespace(line.substr(k)));
    return true;
}

int readPhysicalLine(FILE* stream, std::string* line) { return readPhysical(stream, LINE_CHARS, line); }
