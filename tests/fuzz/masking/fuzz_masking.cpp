// Arbitrary masking configuration and output: the input is "items\xff chunk", items separated by
// '\n'; an item starting with 'P' is a simple pattern (the rest of it), any other a regex.
// Checks that masking keeps the length, only ever writes '*', and that the prompt ring buffer
// always holds exactly the newest bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data_buffer.h"
#include "masking.h"

namespace {

constexpr size_t kMaxItems = 4;
constexpr size_t kMaxItemLength = 48;
// The system regcomp's memory grows exponentially with stacked repetitions ("a+++++..."); such
// expressions say nothing about the masking code, so items with many of them are left out.
constexpr size_t kMaxRepetitions = 4;

bool TooManyRepetitions(const std::string& item) {
    size_t count = 0;
    for (char c : item) count += (c == '+' || c == '*' || c == '?' || c == '{') ? 1 : 0;
    return count > kMaxRepetitions;
}

void CheckMasking(const std::vector<std::string>& regexes, const std::vector<std::string>& patterns,
                  const std::string& chunk) {
    std::vector<std::string> converted = ConvertPatternToRegex(patterns);
    if (converted.size() > patterns.size()) __builtin_trap();
    SetOutputMasking(regexes, patterns);
    if (chunk.empty()) return;
    std::string masked = chunk;
    MaskOutputData(&masked[0], masked.size());
    if (masked.size() != chunk.size()) __builtin_trap();
    for (size_t i = 0; i < chunk.size(); ++i) {
        if (masked[i] != chunk[i] && masked[i] != '*') __builtin_trap();
    }
}

void CheckRing(const std::string& chunk) {
    const struct timespec fixed = {5, 0};
    DataBuffer buffer(16, [fixed] { return fixed; });
    std::string all;
    size_t pos = 0;
    // Piece sizes come from the data itself, so every split of the ring gets exercised.
    while (pos < chunk.size()) {
        size_t piece = 1 + static_cast<unsigned char>(chunk[pos]) % 24;
        if (piece > chunk.size() - pos) piece = chunk.size() - pos;
        buffer.Append(chunk.data() + pos, piece);
        all.append(chunk, pos, piece);
        pos += piece;
        size_t keep = all.size() < 15 ? all.size() : 15;
        if (buffer.Contents() != all.substr(all.size() - keep)) __builtin_trap();
        buffer.MatchesPrompt();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* end = memchr(text, 0xff, size);
    size_t configLength = end == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(end) - text);
    std::string config(text, configLength);
    std::string chunk = end == nullptr ? std::string(text, size) : std::string(text + configLength + 1, size - configLength - 1);

    std::vector<std::string> regexes;
    std::vector<std::string> patterns;
    size_t start = 0;
    while (start <= config.size() && regexes.size() + patterns.size() < kMaxItems) {
        size_t stop = config.find('\n', start);
        if (stop == std::string::npos) stop = config.size();
        std::string item = config.substr(start, std::min(stop - start, kMaxItemLength));
        if (TooManyRepetitions(item)) {
            // left out, see kMaxRepetitions
        } else if (!item.empty() && item[0] == 'P') {
            patterns.push_back(item.substr(1));
        } else {
            regexes.push_back(item);
        }
        start = stop + 1;
    }
    CheckMasking(regexes, patterns, chunk);
    CheckRing(chunk);
    return 0;
}
