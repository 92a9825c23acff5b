// Whole files read for comparison in integration tests.
#pragma once

#include <string>

namespace zcxtest {

// The bytes of the file at `path`, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace zcxtest
