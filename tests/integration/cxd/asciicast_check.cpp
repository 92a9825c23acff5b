#include "asciicast_check.h"

#include <cstdlib>
#include <sstream>

namespace cxdtest {
namespace {

// Encodes one code point as UTF-8 in one to four bytes; for example, 0xE9 gives 0xC3 (0xC0 | 3)
// and then 0xA9 (0x80 | 0x29).
void PutUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | code >> 6));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | code >> 12));
        out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | code >> 18));
        out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A JSON string at text[*at] (the opening quote); false when it is not one.
bool ReadJsonString(const std::string& text, size_t* at, std::string* out) {
    if (*at >= text.size() || text[*at] != '"') return false;
    ++*at;
    while (*at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[(*at)++]);
        // On success *at ends just past the closing quote, and the caller uses that to check that
        // nothing but the bracket follows.
        if (c == '"') return true;
        // JSON forbids raw control characters inside a string, so a literal newline or tab makes
        // the text invalid.
        if (c < 0x20) return false;
        if (c != '\\') {
            out->push_back(static_cast<char>(c));
            continue;
        }
        if (*at >= text.size()) return false;
        const char e = text[(*at)++];
        switch (e) {
            case '"': case '\\': case '/': out->push_back(e); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                if (*at + 4 > text.size()) return false;
                uint32_t code = static_cast<uint32_t>(std::strtoul(text.substr(*at, 4).c_str(), nullptr, 16));
                *at += 4;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (text.compare(*at, 2, "\\u") != 0) return false;
                    const uint32_t low = static_cast<uint32_t>(std::strtoul(text.substr(*at + 2, 4).c_str(), nullptr, 16));
                    *at += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                PutUtf8(code, out);
                break;
            }
            default: return false;
        }
    }
    return false;
}

int IntAfter(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    // The offset skips the two quotes and the colon around the key; a missing key yields 0, which
    // the header check treats as absent.
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + key.size() + 3);
}

}  // namespace

AsciicastCheck CheckAsciicast(const std::string& file) {
    AsciicastCheck check;
    std::istringstream lines(file);
    std::string header;
    if (!std::getline(lines, header) || header.empty() || header.front() != '{' || header.back() != '}' ||
        header.find("\"version\":2") == std::string::npos) {
        check.error = "the first line is not a version 2 header: " + header;
        return check;
    }
    check.width = IntAfter(header, "width");
    check.height = IntAfter(header, "height");
    if (check.width <= 0 || check.height <= 0) {
        check.error = "the header has no width and height";
        return check;
    }
    double last = 0;
    for (std::string line; std::getline(lines, line);) {
        // [time, "o", "text"]
        if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
            check.error = "not an event: " + line.substr(0, 80);
            return check;
        }
        char* end = nullptr;
        const double time = std::strtod(line.c_str() + 1, &end);
        size_t at = static_cast<size_t>(end - line.c_str());
        // Rejects an event with no number after '[', a time earlier than the previous one, or
        // anything other than ,"o", with no spaces right after the time.
        if (end == line.c_str() + 1 || time < last || line.compare(at, 5, ",\"o\",") != 0) {
            check.error = "bad time or type: " + line.substr(0, 80);
            return check;
        }
        last = time;
        at += 5;
        std::string text;
        // The decoded string must end just before the closing bracket, so trailing fields or text
        // are refused.
        if (!ReadJsonString(line, &at, &text) || at != line.size() - 1) {
            check.error = "bad text: " + line.substr(0, 80);
            return check;
        }
        check.output += text;
        ++check.events;
    }
    check.valid = true;
    return check;
}

}  // namespace cxdtest
