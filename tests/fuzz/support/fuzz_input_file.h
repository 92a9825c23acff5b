// The readers under test open files by path: each input is written to one file in a private
// directory of the fuzzing process (tmpfs when there is one, as a disk write per input is slow),
// owned by it and closed to others, so the file checks pass. Both go when the process exits.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class FuzzInputFile {
public:
    FuzzInputFile() {
        dir_ = access("/dev/shm", W_OK) == 0 ? "/dev/shm/zcx-fuzz-XXXXXX" : "/tmp/zcx-fuzz-XXXXXX";
        if (!mkdtemp(&dir_[0])) std::abort();
        path_ = dir_ + "/input";
    }
    ~FuzzInputFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const char* write(const uint8_t* data, size_t size) {
        FILE* file = std::fopen(path_.c_str(), "we");
        if (!file) std::abort();
        if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
        if (std::fclose(file) != 0) std::abort();
        if (chmod(path_.c_str(), 0644) != 0) std::abort();
        return path_.c_str();
    }

private:
    std::string dir_, path_;
};

inline const char* WriteFuzzInputFile(const uint8_t* data, size_t size) {
    static FuzzInputFile file;
    return file.write(data, size);
}
