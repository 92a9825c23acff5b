// Arbitrary bytes as a utmp database: the run-level record and the login record of a terminal.
#include <cstdint>
#include <cstdlib>

#include "../support/fuzz_input_file.h"
#include "remote_client_info.h"
#include "zcxfw/cx_runlevel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = WriteFuzzInputFile(data, size);
    int runlevel = GetCurrentRunlevelFromUtmpFile(path);
    if (runlevel > 9) std::abort();
    for (const char* tty : {"/dev/pts/3", "pts/3", "tty1", ""}) HostFromUtmp(path, tty);
    return 0;
}
