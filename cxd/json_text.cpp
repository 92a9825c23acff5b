/*
 * Builds the text pieces cxd prints: JSON string literals, a count of trailing bytes of an
 * unfinished UTF-8 sequence, padded Base64, and ISO 8601 UTC times with microseconds. JsonString
 * keeps valid UTF-8 and replaces invalid bytes, using Utf8SequenceLength to decide what is valid.
 * IncompleteUtf8Tail looks only at lead and continuation bits and does not validate.
 */
#include "json_text.h"

#include <time.h>

#include <cstdio>

namespace cxd {
namespace {

// Length of the valid UTF-8 sequence at p (at most `left` bytes), or 0 when there is none.
size_t Utf8SequenceLength(const uint8_t* p, size_t left) {
    const uint8_t b = p[0];
    size_t length = 0;
    uint32_t least = 0;
    uint32_t code = 0;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        length = 2, least = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, least = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, code points above U+10FFFF and surrogate halves are invalid. C0 80, for
    // example, decodes to 0, which is below the least value 0x80 of a two-byte sequence, so it is
    // rejected.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string JsonString(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out = "\"";
    out.reserve(length + 2);
    for (size_t at = 0; at < length;) {
        const uint8_t b = bytes[at];
        // ASCII is handled here; only bytes of 0x80 and above go through Utf8SequenceLength.
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        char escape[8];
                        std::snprintf(escape, sizeof escape, "\\u%04x", b);
                        out += escape;
                    } else {
                        out.push_back(static_cast<char>(b));
                    }
            }
            ++at;
            continue;
        }
        const size_t sequence = Utf8SequenceLength(bytes + at, length - at);
        if (sequence == 0) {
            // Each invalid byte gives one U+FFFD and the scan resumes at the next byte, so a
            // cut-short E2 82 followed by ASCII yields two replacements.
            out += "\\ufffd";
            ++at;
        } else {
            out.append(reinterpret_cast<const char*>(bytes + at), sequence);
            at += sequence;
        }
    }
    out += "\"";
    return out;
}

size_t IncompleteUtf8Tail(const uint8_t* bytes, size_t length) {
    // Look back at most 3 bytes for the lead byte of a sequence that runs past the end.
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const uint8_t b = bytes[length - back];
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: keep looking
        size_t need = 0;
        if ((b & 0xE0) == 0xC0) need = 2;
        else if ((b & 0xF0) == 0xE0) need = 3;
        else if ((b & 0xF8) == 0xF0) need = 4;
        // With E2 82 at the end, back reaches 2 at E2, which needs 3 bytes, so 2 is returned. A
        // complete E2 82 AC, or a final ASCII byte, gives 0.
        return need > back ? back : 0;
    }
    return 0;
}

std::string Base64(const void* data, size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    // Each group of three bytes becomes four characters, and a short last group is padded with
    // "=", so "M" gives "TQ==".
    for (size_t at = 0; at < length; at += 3) {
        const uint32_t chunk = static_cast<uint32_t>(bytes[at]) << 16 |
                               (at + 1 < length ? static_cast<uint32_t>(bytes[at + 1]) << 8 : 0) |
                               (at + 2 < length ? bytes[at + 2] : 0);
        out.push_back(kAlphabet[chunk >> 18 & 63]);
        out.push_back(kAlphabet[chunk >> 12 & 63]);
        out.push_back(at + 1 < length ? kAlphabet[chunk >> 6 & 63] : '=');
        out.push_back(at + 2 < length ? kAlphabet[chunk & 63] : '=');
    }
    return out;
}

std::string IsoTime(uint64_t timeUs) {
    const time_t seconds = static_cast<time_t>(timeUs / 1000000);
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char text[40];
    const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // The fraction goes after the 19 characters of the seconds part; 27 characters fit easily in
    // the 40-byte buffer.
    std::snprintf(text + n, sizeof text - n, ".%06uZ", static_cast<unsigned>(timeUs % 1000000));
    return text;
}

}  // namespace cxd
