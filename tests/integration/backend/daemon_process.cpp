/*
 * Finds a running cxd-dev's process id by scanning /proc for a command line that holds both
 * "cxd-dev serve" and the runner's capture directory; the first match wins.
 */
#include "daemon_process.h"

#include <filesystem>
#include <string>

#include "read_file.h"

pid_t CxdDevPid(const CxdDevRunner& runner) {
    const std::string capture = runner.Directory() + "/capture";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = zcxtest::ReadFile(entry.path().string() + "/cmdline");
        // Arguments in cmdline are separated by NUL bytes, and turning them into spaces lets the
        // two-word pattern match across them.
        for (char& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        if (cmdline.find("cxd-dev serve") != std::string::npos && cmdline.find(capture) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}
