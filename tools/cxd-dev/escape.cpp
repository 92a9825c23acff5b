#include "escape.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool NeedsEscape(uint8_t c) {
    return c < 0x20 || c >= 0x7f || c == '\\' || c == '"';
}

uint64_t LoadWord(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether any of the word's eight bytes needs an escape. Each term sets a byte's high bit for a
// byte of its kind; a borrow or carry can mark a wrong byte only after a byte that truly matched,
// so the answer for the word as a whole is exact.
bool WordNeedsEscape(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    const uint64_t control = (word - kOnes * 0x20) & ~word;  // below 0x20
    const uint64_t high = (word + kOnes) | word;             // 0x7f and above
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    const uint64_t isQuote = (quote - kOnes) & ~quote;
    const uint64_t isBackslash = (backslash - kOnes) & ~backslash;
    return ((control | high | isQuote | isBackslash) & kHighBits) != 0;
}

// Writes the escape of c at `at` and returns the end of it.
char* PutEscape(uint8_t c, char* at) {
    *at++ = '\\';
    switch (c) {
        case '\\':
            *at++ = '\\';
            break;
        case '"':
            *at++ = '"';
            break;
        case '\r':
            *at++ = 'r';
            break;
        case '\n':
            *at++ = 'n';
            break;
        case '\t':
            *at++ = 't';
            break;
        default:
            *at++ = 'x';
            *at++ = kHex[c >> 4];
            *at++ = kHex[c & 0x0f];
    }
    return at;
}

}  // namespace

std::string EscapeBytes(const uint8_t* data, size_t length) {
    std::string out;
    AppendEscapedBytes(data, length, &out);
    return out;
}

void AppendEscapedBytes(const uint8_t* data, size_t length, std::string* out) {
    // Room for the worst case (every byte as \xHH); written through a pointer, trimmed at the end.
    const size_t from = out->size();
    out->resize(from + 2 + 4 * length);
    char* at = &(*out)[from];
    *at++ = '"';
    for (size_t i = 0; i < length;) {
        // A recorded chunk is mostly plain text: a word at a time until one holds a byte to escape.
        if (length - i >= sizeof(uint64_t)) {
            const uint64_t word = LoadWord(data + i);
            if (!WordNeedsEscape(word)) {
                std::memcpy(at, &word, sizeof word);
                at += sizeof word;
                i += sizeof word;
                continue;
            }
        }
        for (const size_t wordEnd = std::min(length, i + sizeof(uint64_t)); i < wordEnd; ++i) {
            const uint8_t c = data[i];
            if (NeedsEscape(c)) {
                at = PutEscape(c, at);
            } else {
                *at++ = static_cast<char>(c);
            }
        }
    }
    *at++ = '"';
    out->resize(static_cast<size_t>(at - out->data()));
}

bool UnescapeBytes(const std::string& text, size_t* pos, std::vector<uint8_t>* out) {
    size_t i = *pos;
    if (i >= text.size() || text[i] != '"') return false;
    out->clear();
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            out->push_back(static_cast<uint8_t>(c));
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case '\\': out->push_back('\\'); break;
            case '"': out->push_back('"'); break;
            case 'r': out->push_back('\r'); break;
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case 'x': {
                if (i + 2 >= text.size()) return false;
                const int high = HexValue(text[i + 1]);
                const int low = HexValue(text[i + 2]);
                if (high < 0 || low < 0) return false;
                out->push_back(static_cast<uint8_t>(high << 4 | low));
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return false;
}

std::string HexBytes(const uint8_t* data, size_t length) {
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 0x0f]);
    }
    return out;
}

bool ParseHexBytes(const std::string& hex, std::vector<uint8_t>* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}
