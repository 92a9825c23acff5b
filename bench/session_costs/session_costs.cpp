// What zcxsh costs beside its peers, side by side in one run, alternating the programs:
//   1. `zcxsh -c true` without a terminal dropping out to /bin/sh while the administrator has
//      stopped the daemon ("noautostart"), against `bash -c true` and `sh -c true`;
//   2. the same with the daemon answering;
//   3. `cat` of a 20 MB file in an audited session recorded by the daemon, against
//      `script -q -c 'cat FILE' /dev/null`; every recording is checked to hold every byte;
//   4. the relaying process's peak resident size (VmHWM) in that session, against script's;
//   5. CPU time of zcxsh plus the daemon per MB of output, against script's;
//   6. the same cat through zcxsh's relay with a backend that answers every call at once, which
//      tells the relay's own cost from the wait for the daemon's reply to every chunk;
//   7. the audited cat with cxd-dev answering at once and recording nothing: the least any
//      daemon can cost when the relay awaits its reply to every chunk.
// Runs as root inside a private mount namespace, since zcxsh's paths are fixed.
//
//   bench_session_costs [--zcxsh PATH] [--baseline PATH] [--daemon PATH] [--starts N]
//                       [--sessions N] [--megabytes N]
//
// --daemon takes cxd-dev (the default) or the recording daemon cxd. --baseline measures another
// build of zcxsh (an older one, say) in the same alternation, so a change shows as two ratios of
// one run.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_world.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string zcxsh = ZCXSH_BUILT;
    std::string baseline;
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
        } else if (option == "--baseline") {
            options->baseline = value;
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

// The start must drop out unaudited to the shell the daemon names (/usr/bin/sh) or, while the
// administrator has stopped the daemon, to /bin/sh: the shell sees itself as "sh", CX_AUDIT 0
// and SHELL rewritten to the shell it is.
bool CheckDropsOut(BenchWorld& world, const std::string& program, bool administratorStopped,
                   std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    world.SetAdministratorStopped(administratorStopped);
    double ignored;
    const int status = RunStart(world, {program, {"zcxsh", "-c", "echo \"$0 $CX_AUDIT $SHELL\""}},
                                fds[1], &ignored);
    world.SetAdministratorStopped(false);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    const std::string shell = administratorStopped ? "/bin/sh" : "/usr/bin/sh";
    if (status == 0 && out == "sh 0 " + shell + "\n") return true;
    *error = program + " did not drop out to " + shell +
             (administratorStopped ? " (noautostart)" : "") + ": status " + std::to_string(status) +
             ", printed \"" + out + "\"";
    return false;
}

struct SessionFigures {
    double seconds = 0;
    double cpuSeconds = 0;  // the relaying process itself (plus the daemon for zcxsh)
    long peakKb = 0;
    // Whether, while the session ran, the relaying process was zcxsh and the daemon had a
    // connection thread: main, the waiting acceptor, and the session's own.
    bool zcxshHadDaemon = false;
    std::string output;
};

// A numeric field of /proc/PID/status ("VmHWM:", "Threads:"); 0 when there is none.
long StatusNumber(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const size_t length = std::strlen(key);
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, length, key) == 0) return std::stol(line.substr(length));
    }
    return 0;
}

bool IsZcxsh(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "zcxsh";
}

// kUnrecorded: an audited zcxsh whose daemon answers at once and records nothing.
enum class Relay { kAudited, kUnrecorded, kRelayOnly, kScript };

// Runs the relay on a new 24 x 80 terminal as the bench user and reads everything it shows: an
// audited zcxsh, the same relay with a backend that answers at once, or script.
bool RunSession(const BenchWorld& world, Relay relay, const std::string& program,
                const std::string& file, SessionFigures* figures) {
    const std::string command = "cat " + file;
    std::vector<std::string> argv;
    switch (relay) {
        case Relay::kAudited:
        case Relay::kUnrecorded:
            argv = {"-zcxsh", "-c", command};
            break;
        case Relay::kRelayOnly: argv = {program, "-zcxsh", "/usr/bin/sh", "-c", command}; break;
        case Relay::kScript: argv = {"script", "-q", "-c", command, "/dev/null"}; break;
    }
    std::vector<std::string> env = world.UserEnvironment();
    const std::string path = relay == Relay::kScript ? "/usr/bin/script" : program;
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
    figures->zcxshHadDaemon = false;
    static char buffer[65536];
    for (long reads = 0;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            figures->output.append(buffer, static_cast<size_t>(n));
            if (++reads % 32 != 1) continue;
            figures->peakKb = std::max(figures->peakKb, StatusNumber(pid, "VmHWM:"));
            if (relay == Relay::kUnrecorded && !figures->zcxshHadDaemon) {
                figures->zcxshHadDaemon =
                    IsZcxsh(pid) && StatusNumber(world.DaemonInUse(), "Threads:") >= 3;
            }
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
        snprintf(line, sizeof line,
                 "%08ld the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOP\n",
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
    printf("%-58s %-12s %-22s %7.2fx  %s\n", what, ours.c_str(), peer.c_str(), ratio, target);
}

std::string Figure(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

// One program's figures over the run.
struct Measured {
    std::string label;
    std::string program;  // "" for script in the sessions
    Relay relay = Relay::kAudited;
    std::vector<double> stoppedMs, answeringMs, seconds, cpu, daemonCpu, peakKb;
};

bool MeasureStarts(BenchWorld& world, const Options& options, std::vector<Measured>* zcxshes,
                   std::vector<double>* bashMs, std::vector<double>* shMs) {
    // Each round runs every start once in a shuffled order, so no start always follows the same
    // one (an answering start leaves the daemon busy for a moment after it).
    std::vector<std::function<bool(bool)>> kinds;
    const auto timed = [&world](const Start& start, bool stopped, std::vector<double>* into,
                                bool keep) {
        world.SetAdministratorStopped(stopped);
        double ms = 0;
        const int status = RunStart(world, start, -1, &ms);
        world.SetAdministratorStopped(false);
        if (keep) into->push_back(ms);
        return status == 0;
    };
    for (Measured& m : *zcxshes) {
        const Start start{m.program, {"zcxsh", "-c", "true"}};
        kinds.push_back([&, start](bool keep) { return timed(start, true, &m.stoppedMs, keep); });
        kinds.push_back(
            [&, start](bool keep) { return timed(start, false, &m.answeringMs, keep); });
    }
    kinds.push_back([&](bool keep) {
        return timed({"/bin/bash", {"bash", "-c", "true"}}, false, bashMs, keep);
    });
    kinds.push_back([&](bool keep) {
        return timed({"/bin/sh", {"sh", "-c", "true"}}, false, shMs, keep);
    });
    const int warmUp = 10;
    std::vector<size_t> order(kinds.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(20);
    for (int round = 0; round < warmUp + options.starts; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t k : order) {
            if (!kinds[k](round >= warmUp)) return false;
        }
    }
    return true;
}

bool MeasureSessions(BenchWorld& world, const Options& options, std::vector<Measured>* relays,
                     size_t* shownBytes, std::string* error) {
    const std::string file = "/tmp/bench/cat.txt";
    const std::string shown = WriteTextFile(file, options.megabytes * 1000 * 1000);
    *shownBytes = shown.size();
    // The record starts with the banner: the shell the daemon named, its arguments, then CR LF.
    const std::string expectedRecord = "-/usr/bin/sh -c cat " + file + " \r\n" + shown;
    std::vector<size_t> order(relays->size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(20);
    for (int round = 0; round < options.sessions; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t turn : order) {
            Measured& relay = (*relays)[turn];
            SessionFigures figures;
            const bool unrecorded = relay.relay == Relay::kUnrecorded;
            world.UseUnrecordingDaemon(unrecorded);
            const double daemonBefore = world.DaemonCpuSeconds();
            const bool ok = RunSession(world, relay.relay, relay.program, file, &figures);
            const double daemonCpu = world.DaemonCpuSeconds() - daemonBefore;
            world.UseUnrecordingDaemon(false);
            if (!ok || figures.output != shown) {
                *error = relay.label + " showed " + std::to_string(figures.output.size()) + " of " +
                         std::to_string(shown.size()) + " bytes" + (ok ? "" : " and failed");
                return false;
            }
            if (unrecorded && !figures.zcxshHadDaemon) {
                *error = "the session of " + relay.label +
                         " was not relayed by zcxsh connected to the unrecording daemon";
                return false;
            }
            if (relay.relay == Relay::kAudited) {
                std::string recorded;
                if (!world.TakeRecordedOutput(&recorded, error)) return false;
                if (recorded != expectedRecord) {
                    const size_t at = static_cast<size_t>(
                        std::mismatch(recorded.begin(), recorded.end(), expectedRecord.begin(),
                                      expectedRecord.end())
                            .first -
                        recorded.begin());
                    *error = "the recording of " + relay.label + " holds " +
                             std::to_string(recorded.size()) + " of " +
                             std::to_string(expectedRecord.size()) +
                             " bytes, first difference at byte " + std::to_string(at);
                    return false;
                }
            }
            const bool daemonServed = relay.relay == Relay::kAudited || unrecorded;
            relay.seconds.push_back(figures.seconds);
            relay.cpu.push_back(figures.cpuSeconds + (daemonServed ? daemonCpu : 0));
            relay.daemonCpu.push_back(daemonServed ? daemonCpu : 0);
            relay.peakKb.push_back(static_cast<double>(figures.peakKb));
        }
    }
    return true;
}

// What waiting for the daemon's reply to every chunk adds: the audited session less the same relay
// whose backend answers at once, over at least one chunk per 4095 bytes.
void PrintRepliesAdd(const char* what, const Measured& audited, const Measured& relayOnly,
                     size_t shownBytes) {
    const double chunks = std::ceil(static_cast<double>(shownBytes) / 4095);
    const double added = Median(audited.seconds) - Median(relayOnly.seconds);
    printf("%-58s %-12s (at most %.1f us per chunk, %.0f chunks or more)\n", what,
           Figure("%.3f s", added).c_str(), added * 1e6 / chunks, chunks);
}

void Report(const Options& options, size_t shownBytes, const std::vector<Measured>& zcxshes,
            const Measured& unrecorded, const Measured& relayOnly, const Measured& script,
            const std::vector<double>& bashMs, const std::vector<double>& shMs) {
    printf(
        "zcxsh session costs: medians of %d alternating starts and %d alternating sessions; daemon "
        "%s\n",
        options.starts, options.sessions, options.daemon.c_str());
    printf("%-58s %-12s %-22s %8s  %s\n", "measure", "zcxsh", "peer", "ratio", "target");
    const double bash = Median(bashMs);
    const double sh = Median(shMs);
    const double megabytes = static_cast<double>(options.megabytes);
    const std::string bashText = Figure("bash %.2f ms", bash);
    for (const Measured& m : zcxshes) {
        const std::string tag = m.label == "zcxsh" ? "" : " (" + m.label + ")";
        const double stopped = Median(m.stoppedMs);
        const double answering = Median(m.answeringMs);
        PrintRow(("zcxsh -c true, no terminal, noautostart marker" + tag).c_str(),
                 Figure("%.2f ms", stopped), bashText, stopped / bash, "<= 1.5x bash");
        PrintRow(("  the same against sh -c true" + tag).c_str(), Figure("%.2f ms", stopped),
                 Figure("sh %.2f ms", sh), stopped / sh, "");
        PrintRow(("zcxsh -c true, no terminal, daemon answering" + tag).c_str(),
                 Figure("%.2f ms", answering), bashText, answering / bash, "<= 1.6x bash");
        const std::string cat =
            "cat of " + std::to_string(options.megabytes) + " MB, audited, recorded in full" + tag;
        PrintRow(cat.c_str(), Figure("%.3f s", Median(m.seconds)),
                 Figure("script %.3f s", Median(script.seconds)),
                 Median(m.seconds) / Median(script.seconds), "<= 1.0x script");
        PrintRow(("peak resident size of the relaying process" + tag).c_str(),
                 Figure("%.1f MiB", Median(m.peakKb) / 1024),
                 Figure("script %.1f MiB", Median(script.peakKb) / 1024),
                 Median(m.peakKb) / Median(script.peakKb), "<= 3 MiB");
        PrintRow(("CPU per MB: zcxsh + daemon, against script" + tag).c_str(),
                 Figure("%.2f ms", Median(m.cpu) * 1000 / megabytes),
                 Figure("script %.2f ms", Median(script.cpu) * 1000 / megabytes),
                 Median(m.cpu) / Median(script.cpu), "");
        printf("%-58s %-12s\n", ("  of which the daemon" + tag).c_str(),
               Figure("%.2f ms", Median(m.daemonCpu) * 1000 / megabytes).c_str());
        PrintRepliesAdd(("  the daemon's replies add" + tag).c_str(), m, relayOnly, shownBytes);
    }
    const std::string megabytesText = "cat of " + std::to_string(options.megabytes) + " MB";
    PrintRow((megabytesText + ", audited, cxd-dev recording nothing").c_str(),
             Figure("%.3f s", Median(unrecorded.seconds)),
             Figure("script %.3f s", Median(script.seconds)),
             Median(unrecorded.seconds) / Median(script.seconds), "");
    printf("%-58s %-12s\n", "  CPU per MB of that daemon",
           Figure("%.2f ms", Median(unrecorded.daemonCpu) * 1000 / megabytes).c_str());
    PrintRepliesAdd("  its replies add", unrecorded, relayOnly, shownBytes);
    const std::string relayRow = megabytesText + ", the relay with no daemon to answer";
    PrintRow(relayRow.c_str(), Figure("%.3f s", Median(relayOnly.seconds)),
             Figure("script %.3f s", Median(script.seconds)),
             Median(relayOnly.seconds) / Median(script.seconds), "");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        fprintf(stderr,
                "usage: %s [--zcxsh PATH] [--baseline PATH] [--daemon PATH] [--starts N] "
                "[--sessions N] "
                "[--megabytes N]\n",
                argv[0]);
        return 2;
    }
    BenchWorld world;
    std::string error;
    std::vector<Measured> zcxshes = {
        {"zcxsh", BenchWorld::InstalledZcxsh(), Relay::kAudited, {}, {}, {}, {}, {}, {}}};
    if (!options.baseline.empty())
        zcxshes.push_back({"baseline", BenchWorld::InstalledBaseline(), Relay::kAudited, {}, {}, {}, {}, {}, {}});
    bool ok = world.Enter(options.zcxsh, options.baseline, &error) &&
              world.StartDaemon(options.daemon, &error);
    for (const Measured& m : zcxshes) {
        ok = ok && CheckDropsOut(world, m.program, true, &error) &&
             CheckDropsOut(world, m.program, false, &error);
    }
    std::vector<double> bashMs, shMs;
    if (ok && !MeasureStarts(world, options, &zcxshes, &bashMs, &shMs)) {
        ok = false;
        error = "a start failed";
    }
    std::vector<Measured> relays = zcxshes;
    relays.push_back({"zcxsh (cxd-dev recording nothing)",
                      BenchWorld::InstalledZcxsh(),
                      Relay::kUnrecorded,
                      {},
                      {},
                      {},
                      {},
                      {},
                      {}});
    relays.push_back({"relay only", BenchWorld::InstalledRelayOnly(), Relay::kRelayOnly, {}, {}, {}, {}, {}, {}});
    relays.push_back({"script", "", Relay::kScript, {}, {}, {}, {}, {}, {}});
    size_t shownBytes = 0;
    ok = ok && world.InstallRelayOnly(RELAY_NOOP_SHELL, &error) &&
         world.StartUnrecordingDaemon(CXD_DEV_BUILT, &error) &&
         MeasureSessions(world, options, &relays, &shownBytes, &error);
    world.StopDaemon();
    if (!ok) {
        fprintf(stderr, "bench_session_costs: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < zcxshes.size(); ++i) {
        zcxshes[i].seconds = relays[i].seconds;
        zcxshes[i].cpu = relays[i].cpu;
        zcxshes[i].daemonCpu = relays[i].daemonCpu;
        zcxshes[i].peakKb = relays[i].peakKb;
    }
    const size_t last = relays.size() - 1;
    Report(options, shownBytes, zcxshes, relays[last - 2], relays[last - 1], relays[last], bashMs,
           shMs);
    return 0;
}
