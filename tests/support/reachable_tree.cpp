#include "reachable_tree.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zcxtest {

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

bool SearchableByOthers(const std::string& dir) {
    struct stat st;
    Check(stat(dir.c_str(), &st) == 0, "stat " + dir);
    return (st.st_mode & S_IXOTH) != 0;
}

// Covers `dir` with an overlay whose upper layer (a tmpfs hidden below the overlay itself) gives
// the directory mode 0755; the original stays the lower layer, reached through a descriptor
// opened before the tmpfs hid it. Writes below `dir` land in the tmpfs and vanish with the
// namespace.
void OverlaySearchable(const std::string& dir) {
    const int lower = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Check(lower >= 0, "open " + dir);
    try {
        Check(mount("zcxtest-reach", dir.c_str(), "tmpfs", 0, "mode=0755") == 0,
              "mount tmpfs " + dir);
        const std::string upper = dir + "/upper", work = dir + "/work";
        Check(mkdir(upper.c_str(), 0755) == 0 && mkdir(work.c_str(), 0755) == 0, "mkdir in " + dir);
        // The overlay's root takes the mode of the upper directory, whatever the umask made of it.
        Check(chmod(upper.c_str(), 0755) == 0, "chmod " + upper);
        const std::string options = "lowerdir=/proc/self/fd/" + std::to_string(lower) +
                                    ",upperdir=" + upper + ",workdir=" + work;
        Check(mount("zcxtest-reach", dir.c_str(), "overlay", 0, options.c_str()) == 0,
              "mount overlay " + dir);
    } catch (...) {
        close(lower);
        throw;
    }
    close(lower);
}

}  // namespace

void MakeReachable(const std::string& path) {
    std::vector<std::string> dirs;
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        dirs.push_back(path.substr(0, slash));
    }
    dirs.push_back(path);
    bool covered = false;
    for (const std::string& dir : dirs) {
        if (SearchableByOthers(dir)) continue;
        if (!covered) {
            OverlaySearchable(dir);
            covered = true;
            continue;
        }
        // Below the overlay a change of mode is copied up into the tmpfs, not made on the host.
        struct stat st;
        Check(stat(dir.c_str(), &st) == 0, "stat " + dir);
        Check(chmod(dir.c_str(), (st.st_mode & 07777) | S_IXOTH) == 0, "chmod " + dir);
    }
}

}  // namespace zcxtest
