// Bytes as lower-case hexadecimal text, for comparing binary fields with what a program printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zcxtest {

std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace zcxtest
