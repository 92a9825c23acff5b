// Feeds arbitrary bytes to the settings-file reader, as a text and as a file, and checks what an
// accepted value may be.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zfw/exception.h"
#include "zfw/setting.h"

namespace {

bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// One in-memory file, rewritten for every input and reopened by its path.
struct MemoryFile {
    MemoryFile() : fd(memfd_create("kset.fuzz", 0)), path("/proc/self/fd/" + std::to_string(fd)) {
        if (fd < 0) std::abort();
    }
    int fd;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    bool accepted = false;
    std::string value;
    try {
        value = zfw::decodeSettingText(content, "fuzz");
        accepted = true;
    } catch (const zfw::IOException&) {
        if (size <= zfw::kMaxSettingSize) std::abort();
    } catch (const zfw::BadDataException&) {
    }
    if (accepted) {
        if (HasControl(value) || value.size() > zfw::kMaxSettingSize) std::abort();
        if (value != content && value + "\n" != content) std::abort();
    }

    static const MemoryFile file;
    if (ftruncate(file.fd, 0) != 0 || pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    try {
        if (zfw::readSettingFile(file.path) != value || !accepted) std::abort();
    } catch (const zfw::IOException&) {
        if (accepted) std::abort();
    } catch (const zfw::BadDataException&) {
        if (accepted) std::abort();
    }
    return 0;
}
