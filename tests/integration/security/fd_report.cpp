// Stands in for a real shell and reports what it was given: one line "fd <n> <target>" per open
// descriptor (its own directory handle left out), then "fd-report done".
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    const int own = dirfd(dir);
    std::string report;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd == own) continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        report += "fd " + std::to_string(fd) + " " + target + "\n";
    }
    closedir(dir);
    report += "fd-report done\n";
    // Standard output may be a pipe, a terminal or /dev/null; standard error carries it too.
    fputs(report.c_str(), stdout);
    fflush(stdout);
    return 0;
}
