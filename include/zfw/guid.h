// Text forms of 16-byte GUIDs: the hyphenated 36-character form, plain hex, escaped bytes and the
// extended distinguished-name form. Most forms exist in two byte orders: storage order takes the
// bytes as they are; GUID order reverses the first 4-byte group and the next two 2-byte groups.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zfw {

using GuidBytes = std::array<uint8_t, 16>;

enum class GuidOrder { kStorage, kGuid };

// 8-4-4-4-12 lower-case hex digits.
std::string GuidToString(const GuidBytes& guid, GuidOrder order);
// 32 lower-case hex digits, no separators.
std::string GuidToHex(const GuidBytes& guid, GuidOrder order);
// Each byte in storage order as a backslash and two hex digits (48 characters).
std::string GuidToEscaped(const GuidBytes& guid);
// "<GUID=" + GuidToHex + ">".
std::string GuidToExtendedDn(const GuidBytes& guid, GuidOrder order);
// Reads the 32 hex digits after the case-sensitive prefix "<GUID="; throws zfw::BadDataException
// when the prefix is missing or fewer than 32 hex digits follow it.
GuidBytes GuidFromExtendedDn(const std::string& text, GuidOrder order);
// Lenient parser: "NULL" is all zeros; '{', '-' and '}' are skipped before each byte; a character
// that is not a hex digit counts as 0; bytes past the end of the text are 0. Null reads as "".
GuidBytes GuidFromString(const char* text, GuidOrder order);
// Exactly 36 characters, '-' at 8, 13, 18 and 23, hex digits (either case) elsewhere.
bool IsGuidString(const char* text);
// Converts a 36-character text between the two orders; throws zfw::BadDataException for any other
// length.
std::string SwapGuidString(const std::string& text);
// Rearranges the bytes through the GUID order table (its own inverse).
GuidBytes SwapGuidBytes(const GuidBytes& guid);

}  // namespace zfw
