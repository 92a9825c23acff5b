/*
 * Converts 16-byte GUIDs between raw bytes and text forms: a hyphenated string, plain hex,
 * backslash-escaped bytes and the "<GUID=...>" extended name. With GuidOrder::kGuid, each text
 * position reads or writes its byte through kGuidOrderTable; any other order uses array positions
 * directly. The strict parsers throw BadDataException on malformed text, while GuidFromString
 * turns bad characters into zero nibbles and never throws. The swap functions rearrange an
 * existing string or byte array without converting it.
 */
#include "zfw/guid.h"

#include <cstring>

#include "zfw/exception.h"

namespace zfw {

namespace {

// Position in the byte array of the i-th byte written in GUID order.
constexpr int kGuidOrderTable[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kExtendedDnPrefix[] = "<GUID=";
constexpr size_t kExtendedDnPrefixLength = sizeof(kExtendedDnPrefix) - 1;

// i is the position in the text. In kGuid order, position 0 takes byte 3, since kGuidOrderTable[0]
// is 3.
int SourceIndex(int i, GuidOrder order) {
    return order == GuidOrder::kGuid ? kGuidOrderTable[i] : i;
}

void AppendHexByte(std::string& out, uint8_t byte) {
    // The high nibble comes first, in lowercase.
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0f]);
}

// -1 for a character that is not a hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A non-hex character counts as 0 instead of failing; only the lenient GuidFromString uses this.
int LenientHexValue(char c) {
    int value = HexValue(c);
    return value < 0 ? 0 : value;
}

bool IsSkippedSeparator(char c) { return c == '{' || c == '-' || c == '}'; }

}  // namespace

std::string GuidToString(const GuidBytes& guid, GuidOrder order) {
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before text bytes 4, 6, 8 and 10 give 8-4-4-4-12 digit groups, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        AppendHexByte(out, guid[SourceIndex(i, order)]);
    }
    return out;
}

std::string GuidToHex(const GuidBytes& guid, GuidOrder order) {
    std::string out;
    out.reserve(32);
    for (int i = 0; i < 16; ++i) AppendHexByte(out, guid[SourceIndex(i, order)]);
    return out;
}

// Always in storage order, three characters per byte, 48 in all.
std::string GuidToEscaped(const GuidBytes& guid) {
    std::string out;
    out.reserve(48);
    for (uint8_t byte : guid) {
        out.push_back('\\');
        AppendHexByte(out, byte);
    }
    return out;
}

std::string GuidToExtendedDn(const GuidBytes& guid, GuidOrder order) {
    return kExtendedDnPrefix + GuidToHex(guid, order) + ">";
}

GuidBytes GuidFromExtendedDn(const std::string& text, GuidOrder order) {
    // A truncated or non-hex body would otherwise read past the text or yield a made-up GUID.
    bool valid = text.compare(0, kExtendedDnPrefixLength, kExtendedDnPrefix) == 0 &&
                 text.size() >= kExtendedDnPrefixLength + 32;
    // Only the 32 characters after the prefix are checked. The closing '>' and anything after it
    // are not examined.
    for (size_t i = 0; valid && i < 32; ++i) valid = HexValue(text[kExtendedDnPrefixLength + i]) >= 0;
    if (!valid) {
        ZFW_THROW(BadDataException, 0, "%s is not an extended distinguished name", text.c_str());
    }
    GuidBytes guid{};
    for (int i = 0; i < 16; ++i) {
        const char* pair = text.c_str() + kExtendedDnPrefixLength + 2 * i;
        guid[SourceIndex(i, order)] = static_cast<uint8_t>(HexValue(pair[0]) << 4 | HexValue(pair[1]));
    }
    return guid;
}

GuidBytes GuidFromString(const char* text, GuidOrder order) {
    GuidBytes guid{};
    // A null pointer or the text "NULL" gives an all-zero GUID.
    if (text == nullptr || std::strcmp(text, "NULL") == 0) return guid;
    const char* p = text;
    for (int i = 0; i < 16; ++i) {
        while (IsSkippedSeparator(*p)) ++p;
        if (*p == '\0') break;
        int high = LenientHexValue(*p++);
        // An odd digit at the very end is a high nibble; the text stops there.
        int low = *p == '\0' ? 0 : LenientHexValue(*p++);
        guid[SourceIndex(i, order)] = static_cast<uint8_t>(high << 4 | low);
    }
    return guid;
}

bool IsGuidString(const char* text) {
    if (text == nullptr || std::strlen(text) != 36) return false;
    for (int i = 0; i < 36; ++i) {
        // Hyphens must sit at positions 8, 13, 18 and 23, and every other character must be a hex
        // digit.
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : HexValue(text[i]) < 0) return false;
    }
    return true;
}

std::string SwapGuidString(const std::string& text) {
    if (text.size() != 36) {
        ZFW_THROW(BadDataException, 0, "%s is not a GUID string", text.c_str());
    }
    static constexpr int kSwapTable[18] = {6, 7, 4, 5, 2, 3, 0, 1, 8, 11, 12, 9, 10, 13, 16, 17, 14, 15};
    std::string out = text;
    // Only the first 18 characters are rearranged by kSwapTable; characters from 18 on are copied
    // unchanged, and no character is checked for being hex.
    for (int i = 0; i < 18; ++i) out[i] = text[kSwapTable[i]];
    return out;
}

GuidBytes SwapGuidBytes(const GuidBytes& guid) {
    GuidBytes out;
    // Applies kGuidOrderTable once, so out[0] takes guid[3].
    for (int i = 0; i < 16; ++i) out[i] = guid[kGuidOrderTable[i]];
    return out;
}

}  // namespace zfw
