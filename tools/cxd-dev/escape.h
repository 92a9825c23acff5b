// Byte strings as quoted, C-style escaped text: readable for a person, exact for a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "..." with printable ASCII as is, \\ \" \r \n \t, and \xHH for every other byte.
std::string EscapeBytes(const uint8_t* data, size_t length);
// The same, appended to *out.
void AppendEscapedBytes(const uint8_t* data, size_t length, std::string* out);
// Reads a quoted text written by EscapeBytes starting at text[*pos] (the opening quote) and
// advances *pos past the closing quote. False when the text is not such a quoted text.
bool UnescapeBytes(const std::string& text, size_t* pos, std::vector<uint8_t>* out);
std::string HexBytes(const uint8_t* data, size_t length);
bool ParseHexBytes(const std::string& hex, std::vector<uint8_t>* out);
