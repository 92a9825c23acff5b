#include "escape.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EscapeBytes(const uint8_t* data, size_t length) {
    std::string out;
    out.reserve(length + length / 8 + 2);
    out.push_back('"');
    size_t plainFrom = 0;  // runs of printable bytes are copied whole
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') continue;
        out.append(reinterpret_cast<const char*>(data) + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0f]);
        }
    }
    out.append(reinterpret_cast<const char*>(data) + plainFrom, length - plainFrom);
    out.push_back('"');
    return out;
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
