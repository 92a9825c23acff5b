/*
 * Keeps a mutex-guarded list of the ids of background processes started here. The relay loop
 * collects the ended ones without blocking.
 */
#include "started_processes.h"

#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex gMutex;
std::vector<pid_t>& Started() {
    static std::vector<pid_t> pids;
    return pids;
}

}  // namespace

void RegisterStartedProcess(pid_t pid) {
    std::lock_guard<std::mutex> lock(gMutex);
    Started().push_back(pid);
}

size_t ReapStartedProcesses() {
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<pid_t>& pids = Started();
    const size_t before = pids.size();
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                              [](pid_t pid) {
                                  int status = 0;
                                  // An entry is dropped only when waitpid returns its pid, that
                                  // is, the process ended or stopped; 0 (still running) or -1
                                  // keeps it.
                                  return waitpid(pid, &status, WNOHANG | WUNTRACED) == pid;
                              }),
               pids.end());
    // The return is the number removed, e.g. 3 entries before and 1 left gives 2.
    return before - pids.size();
}

size_t StartedProcessCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return Started().size();
}
