// The parent's command name from a "/proc/<pid>/stat" text, and the command word of a "-c"
// command text: both read text the shell does not control.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audit_decision.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string name = ProcessNameFromStat(text);
    if (name.size() > 255 || name.find(')') != std::string::npos) abort();
    if (name != "unknown" && text.find('(') == std::string::npos) abort();

    const std::string cstring = text.substr(0, text.find('\0'));
    const std::string word = CommandWord(cstring.c_str());
    if (word.find('/') != std::string::npos ||
        word.find_first_of(" \t\n\r\f\v") != std::string::npos)
        abort();
    if (word.size() > cstring.size()) abort();
    return 0;
}
