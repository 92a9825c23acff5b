// A file descriptor closed when it goes out of scope.
#pragma once

#include <unistd.h>

namespace zfw {

class UniqueDescriptor {
  public:
    explicit UniqueDescriptor(int fd) : fd_(fd) {}
    ~UniqueDescriptor() { Close(); }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; the result of close(2), 0 when nothing was open.
    int Close() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

}  // namespace zfw
