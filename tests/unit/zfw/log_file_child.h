// Runs framework-log work in a child process whose records go to a real log file: as an
// unprivileged user when the test runs as root, because root never appends to a configured file.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zfw/log.h"
#include "zfw/properties.h"

namespace zfwtest {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Waits for a process; kills it when it runs longer than the bound. Its exit status, 128 + signal,
// or -1 when it had to be killed.
inline int waitBounded(pid_t pid, int seconds) {
    int status = 0;
    for (long tries = 0; tries < seconds * 1000L; ++tries) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0) return -1;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// body's result becomes the child's exit status; exit() runs, so queued records and buffered
// lines are written as in any program that ends normally.
inline int inChildWithLogFile(const std::string& path, const Settings& settings,
                              const std::function<int()>& body, int timeoutSeconds) {
    const std::string directory = path.substr(0, path.rfind('/'));
    if (chmod(directory.c_str(), 0777) != 0) return -2;
    const pid_t child = fork();
    if (child < 0) return -3;
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(120);
        CProperties2* props = CProperties2::instance();
        for (const auto& setting : settings)
            props->setProperty(setting.first.c_str(), setting.second.c_str());
        props->setProperty("logger.destination", path.c_str());
        zfw::Logger::reconfigure(*props);
        std::exit(body());
    }
    return waitBounded(child, timeoutSeconds);
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

}  // namespace zfwtest
