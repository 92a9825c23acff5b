// Reads an asciicast (version 2) file as a player would, strictly enough to catch a file that
// players would refuse or show wrongly.
#pragma once

#include <string>

namespace cxdtest {

struct AsciicastCheck {
    bool valid = false;
    std::string error;   // why it is not valid
    int width = 0, height = 0;
    std::string output;  // the "o" events' texts, decoded and concatenated
    int events = 0;
};

AsciicastCheck CheckAsciicast(const std::string& file);

}  // namespace cxdtest
