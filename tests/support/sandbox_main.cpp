// main() of every integration test program: enters a private mount namespace first, so the
// fixtures mounted by the tests never reach the host, whatever happens to the test.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "reachable_tree.h"
#include "sandbox.h"

namespace zcxtest {
bool gSandboxReady = false;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        zcxtest::gSandboxReady = true;
        // The test user runs the built programs and loads the built libraries where they are.
        try {
            for (const char* dir : {ZCX_BIN_DIR, ZCX_LIB_DIR}) {
                if (access(dir, F_OK) == 0) zcxtest::MakeReachable(dir);
            }
        } catch (const std::exception& e) {
            fprintf(stderr, "the build tree cannot be made reachable for the test user: %s\n",
                    e.what());
            return 1;
        }
        // A private /tmp, unless the build tree lives there and would be hidden by it.
        const std::string bin = ZCX_BIN_DIR;
        if (bin.compare(0, 5, "/tmp/") != 0 &&
            mount("zcxtest-tmp", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
            zcxtest::gSandboxReady = false;
        }
    } else {
        fprintf(stderr, "integration tests need root and mount namespaces; they will be skipped\n");
    }
    return RUN_ALL_TESTS();
}
