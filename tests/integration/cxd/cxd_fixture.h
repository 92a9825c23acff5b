// Base fixture of cxd's integration tests: a sandbox with users alice (1001) and bob (1002),
// syslog collected, and the real cxd serving at the daemon's socket.
#pragma once

#include <memory>
#include <string>

#include "cxd_process.h"
#include "sandbox.h"

namespace cxdtest {

class CxdTest : public zcxtest::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the configuration (cxd logging at DEBUG plus `extra`) and starts cxd.
    void StartCxd(const std::string& extra = "");
    // The session's output (or typed input) as `cxd cat` gives it.
    std::string Cat(const std::string& id, bool input = false);
    // `cxd list --json`.
    std::string ListJson();

    zcxtest::TestUser alice_;
    zcxtest::TestUser bob_;
    std::unique_ptr<CxdProcess> cxd_;
};

}  // namespace cxdtest
