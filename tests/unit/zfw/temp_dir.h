// A private temporary directory for file fixtures, removed with its content.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace zfwtest {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zfw-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << path_ << " failed";
    }
    // Writes name inside the directory and returns its full path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string full = path_ + "/" + name;
        std::ofstream(full) << content;
        return full;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zfwtest
