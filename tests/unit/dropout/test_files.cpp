/*
 * Gives the drop-out tests a scratch directory made with mkdtemp and removed on destruction, files
 * written into it with a chosen mode, and a read of a whole file into a string.
 */
#include "test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dropout_test {

ScratchDir::ScratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zcx-dropout-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& content,
                              mode_t mode) const {
    const std::string file = path_ + "/" + name;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // Setting the mode after writing makes it exact; the creation mode the stream used is reduced
    // by the umask.
    chmod(file.c_str(), mode);
    return file;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace dropout_test
