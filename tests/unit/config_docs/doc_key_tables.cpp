/*
 * Parses the documentation's own lists of configuration keys into DocumentedKey records, one
 * parser per format: roff manual entries, markdown table rows, commented-out example settings and
 * a C++ registry of brace-enclosed entries. The line-based parsers match a whole-line regex
 * against each line, numbering lines from 1; the registry parser searches the whole text, since an
 * entry may span lines, and derives each line from the newlines before the match. Keys whose last
 * dotted part is all capitals are flagged as families.
 */
#include "doc_key_tables.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <sstream>

namespace zcxdoc {

namespace {

// Plain text of a roff fragment: font changes dropped, the escapes the pages use decoded.
std::string Unroff(const std::string& text) {
    // Escapes are tried in table order at each position; other backslash sequences are copied as
    // they stand, so \fBa\-b\fR becomes a-b.
    static const std::pair<const char*, const char*> kEscapes[] = {
        {"\\fB", ""},  {"\\fI", ""},   {"\\fR", ""},    {"\\fP", ""},
        {"\\&", ""},   {"\\-", "-"},   {"\\(dq", "\""}, {"\\(aq", "'"},
        {"\\e", "\\"}, {"\\(em", "-"}, {"\\(ti", "~"},  {"\\(ha", "^"}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kEscapes) {
            if (text.compare(i, strlen(from), from) == 0) {
                out += to;
                i += strlen(from);
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// True when the part after the last dot is non-empty and all capitals, e.g.
// logger.openlog.PROGRAM; a.b and a. are not families.
bool IsFamily(const std::string& key) {
    const size_t dot = key.rfind('.');
    if (dot == std::string::npos) return false;
    for (size_t i = dot + 1; i < key.size(); ++i) {
        if (!isupper(static_cast<unsigned char>(key[i]))) return false;
    }
    return dot + 1 < key.size();
}

}  // namespace

std::vector<DocumentedKey> ParseManualKeys(const std::string& roff) {
    // Group 1 is the bold name, group 3 an optional italic capital placeholder appended to it,
    // group 4 the type words, group 5 a colon after default, group 6 the rest.
    static const std::regex kTag(
        R"(^\\fB(.+?)\\fR(\\fI([A-Z]+)\\fR)? \\\(em ([a-z ]+), default(:)? ?(.*)$)");
    std::vector<DocumentedKey> keys;
    std::istringstream in(roff);
    std::string line, section;
    bool tagNext = false;
    // Only the line right after a .TP is tried; .SS sets the section and .SH clears it.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.compare(0, 4, ".SS ") == 0) section = Unroff(line.substr(4));
        if (line.compare(0, 4, ".SH ") == 0) section.clear();
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        if (!tagNext) continue;
        tagNext = false;
        std::smatch m;
        if (!std::regex_match(line, m, kTag)) continue;
        DocumentedKey key;
        key.key = Unroff(m[1].str()) + m[3].str();
        key.family = IsFamily(key.key);
        key.type = m[4].str();
        key.section = section;
        key.line = number;
        const std::string def = m[6].str();
        // A colon keeps the key without a default, none gives a default without text, a bold value
        // gives its plain text.
        if (m[5].matched) {
            key.hasDefault = false;  // described in words
        } else if (def == "none") {
            key.hasDefault = true;
        } else if (def.compare(0, 3, "\\fB") == 0 && def.size() >= 6 &&
                   def.compare(def.size() - 3, 3, "\\fR") == 0) {
            key.hasDefault = true;
            key.defaultText = Unroff(def.substr(3, def.size() - 6));
            if (key.defaultText == "\"\"") key.defaultText.clear();
        } else {
            continue;  // not a key entry
        }
        keys.push_back(key);
    }
    return keys;
}

namespace {

// One key per line that matches `pattern`, made from the match by `make`.
template <typename Make>
std::vector<DocumentedKey> KeysOfMatchingLines(const std::string& text, const std::regex& pattern,
                                               Make make) {
    std::vector<DocumentedKey> keys;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_match(line, m, pattern)) continue;
        DocumentedKey key = make(m);
        key.family = IsFamily(key.key);
        // Every row or setting in these formats states a default, so all get hasDefault.
        key.hasDefault = true;
        key.line = number;
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

std::vector<DocumentedKey> ParseReadmeKeys(const std::string& markdown) {
    // A row such as | `a.b` | `3` | text | gives key a.b with default 3; a none cell gives no
    // text.
    static const std::regex kRow(R"(^\| `([^`]+)` \| (`([^`]*)`|none) \|.*\|$)");
    return KeysOfMatchingLines(markdown, kRow, [](const std::smatch& m) {
        DocumentedKey key;
        key.key = m[1].str();
        key.defaultText = m[3].matched && m[3].str() != "\"\"" ? m[3].str() : "";
        return key;
    });
}

std::vector<DocumentedKey> ParseExampleKeys(const std::string& text) {
    // Commented-out settings such as #a.b = 3, with exactly one space before '='.
    static const std::regex kSetting(R"(^#([a-zA-Z][A-Za-z0-9_.]*) = ?(.*)$)");
    return KeysOfMatchingLines(text, kSetting, [](const std::smatch& m) {
        DocumentedKey key;
        key.key = m[1].str();
        key.defaultText = m[2].str();
        return key;
    });
}

std::vector<DocumentedKey> ParseRegistryKeys(const std::string& cpp) {
    // An entry may be wrapped over lines and its meaning split into adjacent literals.
    static const std::string kLiteral = R"("(?:[^"\\]|\\.)*")";
    // Group 1 is the quoted key, group 2 the quoted default, then one or more adjacent literals
    // for the meaning, and group 3 a trailing true marking a family.
    static const std::regex kEntry("\\{(" + kLiteral + R"(),\s*T::\w+,\s*()" + kLiteral +
                                   R"re(),\s*(?:)re" + kLiteral + R"(\s*)+(,\s*true\s*)?\})");
    std::vector<DocumentedKey> keys;
    for (auto it = std::sregex_iterator(cpp.begin(), cpp.end(), kEntry);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[3].matched) continue;  // a family
        DocumentedKey key;
        const std::string name = m[1].str(), def = m[2].str();
        // Quotes are cut off, but escape sequences inside are kept as written.
        key.key = name.substr(1, name.size() - 2);
        key.defaultText = def.substr(1, def.size() - 2);
        key.hasDefault = true;
        key.line = 1 + static_cast<int>(std::count(cpp.begin(), cpp.begin() + m.position(0), '\n'));
        keys.push_back(key);
    }
    return keys;
}

}  // namespace zcxdoc
