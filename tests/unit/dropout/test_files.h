// Scratch files for the drop-out tests.
#pragma once

#include <sys/types.h>

#include <string>

namespace dropout_test {

// A fresh private directory under the system's temporary directory, removed with the object.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `name` inside the directory with `mode`; returns its path.
    std::string Write(const std::string& name, const std::string& content,
                      mode_t mode = 0644) const;

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace dropout_test
