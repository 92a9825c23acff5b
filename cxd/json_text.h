// JSON texts for the forwarded events, `cxd list --json` and asciicast files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cxd {

// A quoted JSON string. Valid UTF-8 is kept as it is (control characters, quote and backslash
// escaped); a byte that is not part of valid UTF-8 becomes U+FFFD.
std::string JsonString(const void* bytes, size_t length);
inline std::string JsonString(const std::string& text) { return JsonString(text.data(), text.size()); }

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the following bytes may
// complete (0 to 3), so a sequence split between two pieces of output can be kept whole.
size_t IncompleteUtf8Tail(const uint8_t* bytes, size_t length);

std::string Base64(const void* bytes, size_t length);

// "2026-12-13T05:22:37.123456Z" for microseconds since the epoch.
std::string IsoTime(uint64_t timeUs);

}  // namespace cxd
