/*
 * Keeps an ordered list of name/value pairs and turns it into text and back. Add replaces the
 * value of a name already present, so each name appears once and keeps its first position. Encode
 * writes one line per field, with name and value separated by a tab. Backslash, tab and line feed
 * are escaped so that none of them can split a line or a field. Decode splits on raw line feeds
 * and on the first raw tab, undoes the escapes and rebuilds the record through Add.
 */
#include "explain_record.h"

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

// A backslash followed by n or t becomes a line feed or a tab. Followed by anything else,
// including a second backslash, it yields that character. A backslash that is the last character
// is kept as it is.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Linear search, so a repeated name overwrites the earlier value in place instead of adding a
// second entry.
void ExplainRecord::Add(const std::string& name, const std::string& value) {
    for (auto& field : fields_) {
        if (field.first == name) {
            field.second = value;
            return;
        }
    }
    fields_.emplace_back(name, value);
}

bool ExplainRecord::Has(const std::string& name) const {
    for (const auto& field : fields_)
        if (field.first == name) return true;
    return false;
}

std::string ExplainRecord::Get(const std::string& name) const {
    for (const auto& field : fields_)
        if (field.first == name) return field.second;
    return "";
}

std::string ExplainRecord::Encode() const {
    std::string text;
    for (const auto& field : fields_)
        text += Escape(field.first) + "\t" + Escape(field.second) + "\n";
    return text;
}

// Lines without a tab are skipped, and a final line without a line feed is still read. Escape
// turns every tab inside a name into \t, so the first raw tab is the separator. Example: the line
// a\\tb<TAB>c gives the name a<TAB>b and the value c.
ExplainRecord ExplainRecord::Decode(const std::string& text) {
    ExplainRecord record;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            record.Add(Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1)));
        start = end + 1;
    }
    return record;
}
