/*
 * Formats each byte as two lower-case hex digits and appends them, so {0x0a, 0xff} gives "0aff".
 */
#include "hex_text.h"

#include <cstdio>

namespace zcxtest {

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

}  // namespace zcxtest
