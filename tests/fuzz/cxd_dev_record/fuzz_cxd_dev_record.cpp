// Feeds arbitrary texts to cxd-dev's readers of session records and answers files, and checks
// that every data chunk read, and the input itself, survives escaping and unescaping unchanged.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "answers.h"
#include "escape.h"
#include "replay.h"

namespace {

void CheckRoundTrip(const std::vector<uint8_t>& bytes) {
    const std::string escaped = EscapeBytes(bytes.data(), bytes.size());
    size_t pos = 0;
    std::vector<uint8_t> back;
    if (!UnescapeBytes(escaped, &pos, &back) || back != bytes || pos != escaped.size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The input itself as a chunk: escaping takes plain text a word at a time.
    CheckRoundTrip(std::vector<uint8_t>(data, data + size));

    std::istringstream record(text);
    std::vector<ReplayChunk> chunks;
    std::string error;
    ParseSessionOutput(record, "fuzz", &chunks, &error);
    for (const ReplayChunk& chunk : chunks) CheckRoundTrip(chunk.data);

    std::istringstream answersText(text);
    DaemonAnswers answers;
    ParseDaemonAnswers(answersText, "fuzz", &answers, &error);

    std::vector<uint8_t> hex;
    if (ParseHexBytes(text, &hex) && HexBytes(hex.data(), hex.size()).size() != text.size()) {
        std::abort();
    }
    return 0;
}
