// Feeds arbitrary bytes to the policy parsers. The first byte picks the parser: 0 a list entry
// of the override and ignore lists, 1 a password file, 2 an always-permitted-users list (as
// root, so the file passes its ownership check and is really parsed).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zcxfw/cx_apu_list.h"
#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/cx_local_account.h"

namespace {

const std::string& scratchFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/fuzz_policy.XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) abort();
        fchmod(fd, 0644);
        close(fd);
        return std::string(pattern);
    }();
    static const bool removedAtExit = atexit([] { unlink(path.c_str()); }) == 0;
    (void)removedAtExit;
    return path;
}

void writeScratch(const uint8_t* data, size_t size) {
    int fd = open(scratchFile().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) abort();
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        std::string entry(reinterpret_cast<const char*>(data), size);
        UserProperty record;
        parseUserProperty(nullptr, entry.c_str(), &record);
        auditLevelFromName(entry.c_str());
        return 0;
    }
    writeScratch(data, size);
    if (mode == 1) {
        struct passwd record;
        char buffer[256];
        localAccountByNameIn(scratchFile().c_str(), "alice", &record, buffer, sizeof buffer);
        localAccountByUidIn(scratchFile().c_str(), 0, &record, buffer, sizeof buffer);
        localAccountByUidIn(scratchFile().c_str(), 1001, &record, buffer, sizeof buffer);
    } else {
        scanApuList(scratchFile().c_str(), "alice");
    }
    return 0;
}
