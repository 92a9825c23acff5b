// The relay (with a backend that drops everything) against script(1), side by side on the same
// pseudo-terminal workloads: a large output and an interactive echo round trip. Each relay
// benchmark also reports its ratio to script's figure of the same run and the peak memory of the
// relaying process tree.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

enum Relay { RELAY_SCRIPT = 0, RELAY_ZCXSH = 1 };

struct Spawned {
    pid_t pid = -1;
    int master = -1;
};

// Runs `command` through the chosen relay on a new 24 x 80 terminal.
Spawned Spawn(Relay relay, const std::string& command) {
    Spawned s;
    struct winsize ws = {24, 80, 0, 0};
    s.pid = forkpty(&s.master, nullptr, nullptr, &ws);
    if (s.pid == 0) {
        setenv("SHELL", "/bin/sh", 1);
        if (relay == RELAY_ZCXSH)
            execl(RELAY_NOOP_SHELL, RELAY_NOOP_SHELL, "-zcxsh", "/bin/sh", "-c", command.c_str(),
                  static_cast<char*>(nullptr));
        else
            execlp("script", "script", "-q", "-c", command.c_str(), "/dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    return s;
}

// Reads until the terminal's other side is gone; returns the bytes read.
long long DrainToEnd(int master) {
    static char buf[65536];
    long long total = 0;
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            total += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return total;
        }
    }
}

bool ReadUntil(int master, char wanted) {
    char c;
    for (;;) {
        const ssize_t n = read(master, &c, 1);
        if (n == 1 && c == wanted) return true;
        if (n <= 0 && errno != EINTR) return false;
    }
}

bool ReadUntilText(int master, const std::string& text) {
    std::string seen;
    char buf[256];
    while (seen.find(text) == std::string::npos) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Exit status and peak resident size (KiB) of the relay and what it waited for.
long Reap(pid_t pid) {
    struct rusage ru = {};
    int status = 0;
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

double gScriptMBps = 0;
double gScriptRoundTripUs = 0;

constexpr long long kLargeOutput = 100LL * 1024 * 1024;

void BM_LargeOutput(benchmark::State& state, Relay relay) {
    const std::string command = "head -c " + std::to_string(kLargeOutput) + " /dev/zero";
    long long bytes = 0;
    long peakKb = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Spawned s = Spawn(relay, command);
        bytes += DrainToEnd(s.master);
        peakKb = std::max(peakKb, Reap(s.pid));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        close(s.master);
    }
    if (bytes < kLargeOutput * static_cast<long long>(state.iterations())) state.SkipWithError("output cut short");
    state.SetBytesProcessed(bytes);
    const double mbps = static_cast<double>(bytes) / seconds / 1e6;
    state.counters["MB_per_s"] = mbps;
    state.counters["peak_rss_kb"] = static_cast<double>(peakKb);
    if (relay == RELAY_SCRIPT)
        gScriptMBps = mbps;
    else if (gScriptMBps > 0)
        state.counters["ratio_to_script"] = mbps / gScriptMBps;
}

void BM_EchoRoundTrip(benchmark::State& state, Relay relay) {
    Spawned s = Spawn(relay, "echo READY; exec cat");
    if (!ReadUntilText(s.master, "READY")) {
        state.SkipWithError("session did not start");
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // One typed key through the relay to the shell's terminal, echoed back to the user.
        if (write(s.master, "a", 1) != 1 || !ReadUntil(s.master, 'a')) {
            state.SkipWithError("echo lost");
            break;
        }
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (write(s.master, "\n\x04", 2) != 2) state.SkipWithError("cannot end the session");
    DrainToEnd(s.master);
    state.counters["round_trip_us"] = us;
    state.counters["peak_rss_kb"] = static_cast<double>(Reap(s.pid));
    close(s.master);
    if (relay == RELAY_SCRIPT)
        gScriptRoundTripUs = us;
    else if (gScriptRoundTripUs > 0)
        state.counters["ratio_to_script"] = us / gScriptRoundTripUs;
}

// script first: the relay's ratios refer to its figures of the same run.
BENCHMARK_CAPTURE(BM_LargeOutput, script, RELAY_SCRIPT)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LargeOutput, zcxsh, RELAY_ZCXSH)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EchoRoundTrip, script, RELAY_SCRIPT)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(BM_EchoRoundTrip, zcxsh, RELAY_ZCXSH)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
