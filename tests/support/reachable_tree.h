// The build tree seen by the unprivileged test user: a checkout may live below directories that
// others cannot enter (root's home, a `mktemp -d` directory, both 0700). Inside the test's mount
// namespace such directories are covered by an overlay that lets everyone pass through, so the
// built programs and libraries keep their paths and the host's modes stay as they are.
#pragma once

#include <string>

namespace zcxtest {

// Makes every directory on the way to `path` (and `path` itself) searchable by others within the
// calling process's mount namespace. Throws std::runtime_error when a mount fails.
void MakeReachable(const std::string& path);

}  // namespace zcxtest
