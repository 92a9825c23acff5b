// Loads the SELinux library as a program started afresh would, so the dynamic loader's own search
// (LD_LIBRARY_PATH) decides which file a bare library name finds. Prints the library loaded or
// the refusal; exit status 0 or 1.
#include <cstdio>

#include "zfw/exception.h"
#include "zfw/selinux_context.h"

int main() {
    try {
        zfw::SELinuxModule module;
        std::printf("loaded %s enabled=%d\n", module.LibraryPath().c_str(),
                    module.Enabled() ? 1 : 0);
        return 0;
    } catch (const zfw::Base_Exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
