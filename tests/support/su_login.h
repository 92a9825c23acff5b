// Fixtures for starts through the system's own su: a shadow file with a root password the test
// knows, and root's login shell in the fixture /etc/passwd.
#pragma once

#include <string>

#include "sandbox.h"

namespace zcxtest {

// Root's password in the fixture shadow file.
constexpr char kRootPassword[] = "r00t-Pw";

// Writes /etc/shadow (root with kRootPassword, every other account locked) and makes `rootShell`
// root's shell in /etc/passwd. Call after the last Sandbox::AddUser, which rewrites /etc/passwd.
void PrepareSuToRoot(Sandbox& box, const std::string& rootShell);

}  // namespace zcxtest
