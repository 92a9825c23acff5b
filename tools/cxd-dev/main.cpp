// cxd-dev: a substitute audit daemon for development and tests. See README.md.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon.h"
#include "replay.h"

namespace {

// Printed after every usage error, so the full syntax is always shown next to the problem.
constexpr const char* kUsage =
    "usage: cxd-dev serve --socket PATH [--answers FILE] [--record-dir DIR] [--capture FILE]\n"
    "                     [--challenge] [--decline] [--empty-token] [--null-token] [--status CODE:COUNT[:ID]]...\n"
    "                     [--close-after N] [--stall N:SECONDS] [--delay MS]\n"
    "       cxd-dev replay FILE [--speed N]\n";

// Reports the problem with the usage text on standard error and gives exit status 2, apart from
// the 1 that Serve and Replay return when setup, reading or playback fails.
int UsageError(const char* problem) {
    std::fprintf(stderr, "cxd-dev: %s\n%s", problem, kUsage);
    return 2;
}

// Accepts only a whole non-negative decimal: errno is cleared first so an overflow shows as
// ERANGE, end == text rejects an empty string, and trailing text such as the x of "5x" fails the
// *end check.
bool ParseLong(const char* text, long* out) {
    char* end = nullptr;
    errno = 0;
    *out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *out >= 0;
}

// Between minimum and maximum non-negative numbers separated by colons.
bool ParseNumbers(const char* text, long* values, size_t minimum, size_t maximum) {
    // Splits on every colon, starting from one empty part, so "3:10" gives {"3", "10"}, while
    // "3::10", a trailing colon or an empty text leave an empty part that ParseLong rejects.
    std::vector<std::string> parts(1);
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ':') parts.emplace_back();
        else parts.back().push_back(*p);
    }
    // values must have room for maximum entries; entries past the part count keep what the caller
    // put there.
    if (parts.size() < minimum || parts.size() > maximum) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!ParseLong(parts[i].c_str(), &values[i])) return false;
    }
    return true;
}

int Serve(int argc, char** argv) {
    DaemonOptions options;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Zeroed for each option, so a --status with only CODE:COUNT leaves the id at 0, the rule
        // for any request.
        long numbers[3] = {0, 0, 0};
        // Consumes the following argument only when there is one and it parsed; otherwise the
        // option falls through to the final else and is reported as bad.
        auto takes = [&](bool ok) {
            if (value == nullptr || !ok) return false;
            ++i;
            return true;
        };
        bool ok = true;
        if (option == "--challenge") {
            options.script.challenge = true;
        } else if (option == "--decline") {
            options.script.decline = true;
        } else if (option == "--empty-token") {
            options.script.emptyToken = true;
        } else if (option == "--null-token") {
            options.script.nullToken = true;
        } else if (option == "--socket" && takes(true)) {
            options.socketPath = value;
        } else if (option == "--answers" && takes(true)) {
            options.answersPath = value;
        } else if (option == "--record-dir" && takes(true)) {
            options.recordDir = value;
        } else if (option == "--capture" && takes(true)) {
            options.capturePath = value;
        } else if (option == "--status" && takes(value && ParseNumbers(value, numbers, 2, 3))) {
            options.script.statuses.push_back(
                {static_cast<int32_t>(numbers[0]), numbers[1], static_cast<uint32_t>(numbers[2])});
        } else if (option == "--close-after" && takes(value && ParseLong(value, numbers))) {
            options.script.closeAfter = numbers[0];
        } else if (option == "--stall" && takes(value && ParseNumbers(value, numbers, 2, 2))) {
            // "--stall 4:30" sets stallAt 4 and stallSeconds 30; exactly two parts are required.
            options.script.stallAt = numbers[0];
            options.script.stallSeconds = static_cast<unsigned>(numbers[1]);
        } else if (option == "--delay" && takes(value && ParseLong(value, numbers))) {
            options.script.delayMs = static_cast<unsigned>(numbers[0]);
        } else {
            ok = false;
        }
        if (!ok) return UsageError(("bad option " + option).c_str());
    }
    if (options.socketPath.empty()) return UsageError("--socket is required");
    signal(SIGPIPE, SIG_IGN);  // a client that has gone must not end the daemon
    DevDaemon daemon(options);
    std::string error;
    if (!daemon.Setup(&error)) {
        std::fprintf(stderr, "cxd-dev: %s\n", error.c_str());
        return 1;
    }
    // Run returning at all is reported as a failure with status 1.
    daemon.Run();
    return 1;
}

int Replay(int argc, char** argv) {
    // argv[0] is the session file; options follow it from index 1.
    if (argc < 1) return UsageError("replay needs a session file");
    double speed = 1;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        // --speed without a value, a value with trailing text or a value not above 0 all fall
        // through to the usage error, as does any other argument.
        if (std::strcmp(argv[i], "--speed") == 0 && i + 1 < argc) {
            speed = std::strtod(argv[++i], &end);
            if (*end == '\0' && speed > 0) continue;
        }
        return UsageError("replay takes only --speed N with N above 0");
    }
    std::vector<ReplayChunk> chunks;
    std::string error;
    if (!ReadSessionOutput(argv[0], &chunks, &error)) {
        std::fprintf(stderr, "cxd-dev: %s\n", error.c_str());
        return 1;
    }
    return PlayChunks(chunks, speed, STDOUT_FILENO) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Each subcommand gets only the arguments after its own name.
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return Serve(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "replay") == 0) return Replay(argc - 2, argv + 2);
    return UsageError("expected serve or replay");
}
