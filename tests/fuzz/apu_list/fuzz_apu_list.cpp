// Arbitrary bytes as the always-permitted-users list, scanned for a few users and for none.
#include <cstdint>
#include <cstdlib>

#include "../support/fuzz_input_file.h"
#include "zcxfw/cx_apu_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = WriteFuzzInputFile(data, size);
    for (const char* user : {"bob", "root", "", static_cast<const char*>(nullptr)}) {
        ApuScan scan = scanApuList(path, user);
        if (scan.openFailed) std::abort();  // the file was just written with safe rights
        if (scan.everyone && !scan.permitted) std::abort();
        if (!user && scan.permitted && !scan.everyone) std::abort();
    }
    return 0;
}
