// What zcxsh costs beside its peers, side by side in one run, alternating the programs:
//   1. `zcxsh -c true` without a terminal dropping out to /bin/sh while the administrator has
//      stopped the daemon ("noautostart"), against `bash -c true` and `sh -c true`;
//   2. the same with the daemon answering;
//   3. `cat` of a 20 MB file in an audited session recorded by the daemon, against
//      `script -q -c 'cat FILE' /dev/null`; every recording is checked to hold every byte;
//   4. the relaying process's peak resident size (VmHWM) in that session, against script's;
//   5. CPU time of zcxsh plus the daemon per MB of output, against script's.
// Runs as root inside a private mount namespace, since zcxsh's paths are fixed.
//
//   bench_session_costs [--zcxsh PATH] [--daemon PATH] [--starts N] [--sessions N] [--megabytes N]
//
// --daemon takes cxd-dev (the default) or the recording daemon cxd.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_world.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string zcxsh = ZCXSH_BUILT;
    std::string daemon = CXD_DEV_BUILT;
    int starts = 300;
    int sessions = 5;
    long megabytes = 20;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (option == "--zcxsh") {
            options->zcxsh = value;
        } else if (option == "--daemon") {
            options->daemon = value;
        } else if (option == "--starts") {
            options->starts = std::atoi(value);
        } else if (option == "--sessions") {
            options->sessions = std::atoi(value);
        } else if (option == "--megabytes") {
            options->megabytes = std::atol(value);
        } else {
            return false;
        }
    }
    return options->starts > 0 && options->sessions > 0 && options->megabytes > 0;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A program as the bench user would start it from a script: no terminal, output to `out`.
struct Start {
    std::string path;
    std::vector<std::string> argv;
};

int RunStart(const BenchWorld& world, const Start& start, int outFd, double* milliseconds) {
    std::vector<std::string> argv = start.argv;
    std::vector<std::string> env = world.UserEnvironment();
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(outFd >= 0 ? outFd : null, 1);
        dup2(null, 2);
        setsid();  // no controlling terminal
        BecomeUser(world.User());
        execve(start.path.c_str(), Pointers(argv).data(), Pointers(env).data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The start must drop out to /bin/sh unaudited: the shell sees itself as "sh" and CX_AUDIT 0.
bool CheckDropsOut(BenchWorld& world, bool administratorStopped, std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    world.SetAdministratorStopped(administratorStopped);
    double ignored;
    const int status = RunStart(world, {BenchWorld::InstalledZcxsh(), {"zcxsh", "-c", "echo \"$0 $CX_AUDIT\""}},
                                fds[1], &ignored);
    world.SetAdministratorStopped(false);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (status == 0 && out == "sh 0\n") return true;
    *error = std::string("zcxsh did not drop out to /bin/sh ") + (administratorStopped ? "(noautostart)" : "") +
             ": status " + std::to_string(status) + ", printed \"" + out + "\"";
    return false;
}

struct SessionFigures {
    double seconds = 0;
    double cpuSeconds = 0;  // the relaying process itself (plus the daemon for zcxsh)
    long peakKb = 0;
    std::string output;
};

long HighWaterKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Runs the relay on a new 24 x 80 terminal as the bench user and reads everything it shows.
bool RunSession(const BenchWorld& world, bool audited, const std::string& file, SessionFigures* figures) {
    const std::string command = "cat " + file;
    std::vector<std::string> argv =
        audited ? std::vector<std::string>{"-zcxsh", "-c", command}
                : std::vector<std::string>{"script", "-q", "-c", command, "/dev/null"};
    std::vector<std::string> env = world.UserEnvironment();
    const std::string path = audited ? BenchWorld::InstalledZcxsh() : "/usr/bin/script";
    struct winsize size = {24, 80, 0, 0};
    int master = -1;
    const auto t0 = Clock::now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        BecomeUser(world.User());
        execve(path.c_str(), Pointers(argv).data(), Pointers(env).data());
        _exit(127);
    }
    if (pid < 0) return false;
    figures->output.clear();
    figures->peakKb = 0;
    static char buffer[65536];
    for (long reads = 0;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            figures->output.append(buffer, static_cast<size_t>(n));
            if (++reads % 32 == 1) figures->peakKb = std::max(figures->peakKb, HighWaterKb(pid));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // The exited process keeps its own CPU times until it is reaped.
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    figures->cpuSeconds = ProcessCpuSeconds(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    figures->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    close(master);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A text file of 80-column lines; returns what a terminal shows of it (each LF as CR LF).
std::string WriteTextFile(const std::string& path, long bytes) {
    std::string text;
    text.reserve(static_cast<size_t>(bytes));
    char line[96];
    for (long number = 0; static_cast<long>(text.size()) < bytes; ++number) {
        snprintf(line, sizeof line, "%08ld the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOP\n",
                 number);
        text += line;
    }
    text.resize(static_cast<size_t>(bytes - 1));
    text += '\n';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::string shown;
    shown.reserve(text.size() + text.size() / 40);
    for (char c : text) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    return shown;
}

void PrintRow(const char* what, const std::string& ours, const std::string& peer, double ratio,
              const char* target) {
    printf("%-52s %-12s %-22s %7.2fx  %s\n", what, ours.c_str(), peer.c_str(), ratio, target);
}

std::string Figure(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        fprintf(stderr,
                "usage: %s [--zcxsh PATH] [--daemon PATH] [--starts N] [--sessions N] [--megabytes N]\n",
                argv[0]);
        return 2;
    }
    BenchWorld world;
    std::string error;
    if (!world.Enter(options.zcxsh, &error) || !world.StartDaemon(options.daemon, &error) ||
        !CheckDropsOut(world, true, &error) || !CheckDropsOut(world, false, &error)) {
        fprintf(stderr, "bench_session_costs: %s\n", error.c_str());
        world.StopDaemon();
        return 1;
    }

    // Rows 1 and 2: the four starts in turn, the first of each round rotating.
    const Start zcxsh{BenchWorld::InstalledZcxsh(), {"zcxsh", "-c", "true"}};
    const Start bash{"/bin/bash", {"bash", "-c", "true"}};
    const Start sh{"/bin/sh", {"sh", "-c", "true"}};
    std::vector<double> stoppedMs, answeringMs, bashMs, shMs;
    const std::vector<std::function<bool(bool)>> kinds = {
        [&](bool keep) {
            world.SetAdministratorStopped(true);
            double ms;
            const int status = RunStart(world, zcxsh, -1, &ms);
            world.SetAdministratorStopped(false);
            if (keep) stoppedMs.push_back(ms);
            return status == 0;
        },
        [&](bool keep) {
            double ms;
            const int status = RunStart(world, zcxsh, -1, &ms);
            if (keep) answeringMs.push_back(ms);
            return status == 0;
        },
        [&](bool keep) {
            double ms;
            const int status = RunStart(world, bash, -1, &ms);
            if (keep) bashMs.push_back(ms);
            return status == 0;
        },
        [&](bool keep) {
            double ms;
            const int status = RunStart(world, sh, -1, &ms);
            if (keep) shMs.push_back(ms);
            return status == 0;
        },
    };
    const int warmUp = 10;
    for (int round = 0; round < warmUp + options.starts; ++round) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            if (!kinds[(k + static_cast<size_t>(round)) % kinds.size()](round >= warmUp)) {
                fprintf(stderr, "bench_session_costs: a start failed\n");
                world.StopDaemon();
                return 1;
            }
        }
    }

    // Rows 3 to 5: audited zcxsh and script in turn.
    const std::string file = "/tmp/bench/cat.txt";
    const std::string shown = WriteTextFile(file, options.megabytes * 1000 * 1000);
    const double megabytes = static_cast<double>(options.megabytes);
    std::vector<double> zSeconds, sSeconds, zCpu, sCpu, zPeak, sPeak;
    // The session's record starts with the banner: the shell and its arguments, then CR LF.
    const std::string banner = "-/bin/sh -c cat " + file + " \r\n";
    for (int round = 0; round < options.sessions; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool audited = (turn + round) % 2 == 1;
            SessionFigures figures;
            const double daemonBefore = world.DaemonCpuSeconds();
            const bool ok = RunSession(world, audited, file, &figures);
            if (!ok || figures.output != shown) {
                fprintf(stderr, "bench_session_costs: %s showed %zu of %zu bytes%s\n",
                        audited ? "zcxsh" : "script", figures.output.size(), shown.size(),
                        ok ? "" : " and failed");
                world.StopDaemon();
                return 1;
            }
            if (!audited) {
                sSeconds.push_back(figures.seconds);
                sCpu.push_back(figures.cpuSeconds);
                sPeak.push_back(static_cast<double>(figures.peakKb));
                continue;
            }
            const double daemonCpu = world.DaemonCpuSeconds() - daemonBefore;
            std::string recorded;
            if (!world.TakeRecordedOutput(&recorded, &error) || recorded != banner + shown) {
                fprintf(stderr, "bench_session_costs: the recording does not hold the session: %s (%zu of %zu bytes)\n",
                        error.c_str(), recorded.size(), banner.size() + shown.size());
                const size_t at = std::mismatch(recorded.begin(), recorded.end(), (banner + shown).begin(),
                                                (banner + shown).end()).first - recorded.begin();
                fprintf(stderr, "first difference at byte %zu: \"%s\"\n", at,
                        recorded.substr(at > 20 ? at - 20 : 0, 60).c_str());
                world.StopDaemon();
                return 1;
            }
            zSeconds.push_back(figures.seconds);
            zCpu.push_back(figures.cpuSeconds + daemonCpu);
            zPeak.push_back(static_cast<double>(figures.peakKb));
        }
    }
    world.StopDaemon();

    printf("zcxsh session costs: medians of %d alternating starts and %d alternating sessions; daemon %s\n",
           options.starts, options.sessions, options.daemon.c_str());
    printf("%-52s %-12s %-22s %8s  %s\n", "measure", "zcxsh", "peer", "ratio", "target");
    const double bashMedian = Median(bashMs);
    const std::string bashText = Figure("bash %.2f ms", bashMedian);
    PrintRow("zcxsh -c true, no terminal, noautostart marker", Figure("%.2f ms", Median(stoppedMs)), bashText,
             Median(stoppedMs) / bashMedian, "<= 1.5x bash");
    PrintRow("  the same against sh -c true", Figure("%.2f ms", Median(stoppedMs)),
             Figure("sh %.2f ms", Median(shMs)), Median(stoppedMs) / Median(shMs), "");
    PrintRow("zcxsh -c true, no terminal, daemon answering", Figure("%.2f ms", Median(answeringMs)), bashText,
             Median(answeringMs) / bashMedian, "<= 1.6x bash");
    const std::string catWhat = "cat of " + std::to_string(options.megabytes) + " MB, audited, recorded in full";
    PrintRow(catWhat.c_str(), Figure("%.3f s", Median(zSeconds)), Figure("script %.3f s", Median(sSeconds)),
             Median(zSeconds) / Median(sSeconds), "<= 1.0x script");
    PrintRow("peak resident size of the relaying process", Figure("%.1f MiB", Median(zPeak) / 1024),
             Figure("script %.1f MiB", Median(sPeak) / 1024), Median(zPeak) / Median(sPeak), "<= 3 MiB");
    PrintRow("CPU per MB: zcxsh + daemon, against script", Figure("%.2f ms", Median(zCpu) * 1000 / megabytes),
             Figure("script %.2f ms", Median(sCpu) * 1000 / megabytes), Median(zCpu) / Median(sCpu), "");
    return 0;
}
