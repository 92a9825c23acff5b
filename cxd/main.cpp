// cxd: the audit daemon. `cxd --foreground` serves; the other commands read the spool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "cxd_config.h"
#include "server.h"

namespace {

// Printed to stderr with status 2 for a missing or unknown command, and to stdout with status 0
// for --help.
const char kUsage[] =
    "usage: cxd --foreground | --daemon\n"
    "       cxd list [--user USER] [--since TIME] [--json]\n"
    "       cxd replay ID [--speed N]\n"
    "       cxd export ID --format asciicast\n"
    "       cxd cat ID [--input]\n";

// Leaves the terminal and the caller's session behind; the parent returns once the child runs.
bool Detach() {
    // Forking twice, with setsid in between, leaves a process that is not a session leader and so
    // cannot acquire a controlling terminal. The parents leave with _exit, so their stdio buffers
    // are not flushed a second time.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child > 0) _exit(0);
    setsid();
    if (fork() > 0) _exit(0);
    if (chdir("/") != 0) return false;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    // Standard input, output and error all point at /dev/null afterward, so later writes to stderr
    // are discarded.
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
    return true;
}

int Serve(bool foreground) {
    std::string warnings;
    cxd::CxdConfig config = cxd::LoadCxdConfig(&warnings);
    // Warnings are printed before detaching, while stderr still reaches the caller.
    if (!warnings.empty()) std::fprintf(stderr, "cxd: configuration: %s", warnings.c_str());
    // Files and the socket created from here on get no group or other permissions.
    umask(077);
    if (!foreground && !Detach()) {
        std::perror("cxd: cannot detach");
        return 1;
    }
    cxd::Server server(config, foreground);
    std::string error;
    if (!server.Setup(&error)) {
        std::fprintf(stderr, "cxd: %s\n", error.c_str());
        return 1;
    }
    return server.Run();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& command = args[0];
    if (command == "--foreground" || command == "--daemon") {
        // Serving takes no further arguments.
        if (args.size() != 1) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return Serve(command == "--foreground");
    }
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string warnings;
    const cxd::CxdConfig config = cxd::LoadCxdConfig(&warnings);
    // Each command gets only its own arguments, and the configuration supplies just the spool
    // directory.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "list") return cxd::ListCommand(config.spoolDir, rest, stdout);
    if (command == "replay") return cxd::ReplayCommand(config.spoolDir, rest, stdout);
    if (command == "export") return cxd::ExportCommand(config.spoolDir, rest, stdout);
    if (command == "cat") return cxd::CatCommand(config.spoolDir, rest, stdout);
    std::fputs(kUsage, stderr);
    return 2;
}
