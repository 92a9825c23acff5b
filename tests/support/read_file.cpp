/*
 * Reads a whole file as raw bytes into a string, empty when unopenable.
 */
#include "read_file.h"

#include <fstream>
#include <sstream>

namespace zcxtest {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zcxtest
