// Throughput of one large output (32 MiB of printable bytes) on a 24 x 80 terminal through three
// relays: script(1), the unaudited relay, and an audited zcxsh session streamed to cxd-dev, which
// records it. Reports MB/s, the ratio to script's figure of the same run, and the peak resident
// size (VmHWM) of the relaying process itself. Runs as root in a private mount namespace entered
// before the first benchmark, so the fixed paths of the audited session are private fixtures.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cxd_dev_runner.h"

namespace {

enum Relay { RELAY_SCRIPT = 0, RELAY_UNAUDITED = 1, RELAY_AUDITED = 2 };

constexpr long long kOutputBytes = 32LL * 1024 * 1024;
constexpr char kInstalled[] = "/usr/share/zandrelpq/bin/zcxsh";
const std::string kCommand = "head -c " + std::to_string(kOutputBytes) + " /dev/zero | tr '\\000' x";

std::string gSetupError;  // empty when the audited session can run
pid_t gDaemon = -1;

bool Check(bool ok, const std::string& what) {
    if (!ok && gSetupError.empty()) gSetupError = what + ": " + std::strerror(errno);
    return ok;
}

void WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Private namespace: tmpfs on /tmp, writable overlays on /etc, /var and /usr, the installed
// program, the real shell's link, a configuration auditing root, and cxd-dev recording to tmpfs.
void EnterAuditedWorld() {
    if (getuid() != 0) {
        gSetupError = "needs root";
        return;
    }
    if (!Check(unshare(CLONE_NEWNS) == 0, "unshare") ||
        !Check(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private /") ||
        !Check(mount("bench", "/tmp", "tmpfs", 0, "mode=1777") == 0, "tmpfs /tmp")) {
        return;
    }
    mkdir("/tmp/overlay", 0755);
    for (const char* dir : {"/etc", "/var", "/usr"}) {
        const std::string base = std::string("/tmp/overlay") + dir;
        mkdir(base.c_str(), 0755);
        mkdir((base + "/upper").c_str(), 0755);
        mkdir((base + "/work").c_str(), 0755);
        const std::string options =
            std::string("lowerdir=") + dir + ",upperdir=" + base + "/upper,workdir=" + base + "/work";
        if (!Check(mount("bench", dir, "overlay", 0, options.c_str()) == 0, std::string("overlay ") + dir)) return;
    }
    for (const char* dir : {"/etc/zandrelcx", "/var/zandrelcx", "/usr/share/zandrelpq", "/usr/share/zandrelpq/bin",
                            "/usr/bin/zcxx", "/tmp/sessions"}) {
        mkdir(dir, 0755);
    }
    std::ifstream in(ZCXSH_BUILT, std::ios::binary);
    std::ofstream(kInstalled, std::ios::binary) << in.rdbuf();
    chmod(kInstalled, 0755);
    unlink("/usr/bin/zcxx/sh");
    if (!Check(symlink("/bin/sh", "/usr/bin/zcxx/sh") == 0, "zcxx link")) return;
    WriteText("/etc/zandrelcx/zandrelcx.conf",
              "cxd.watch.check.frequency=0\nnss.user.override.userlist=root:audit_required\n", 0644);
    WriteText("/tmp/answers", "passwd root:x:0:0::/root:/bin/sh\nauditlevel * 2\nrunlevel 3\n", 0644);
    gDaemon = fork();
    if (gDaemon == 0) {
        const std::string binary = CxdDevRunner::BinaryPath();
        execl(binary.c_str(), binary.c_str(), "serve", "--socket", "/var/zandrelcx/audit", "--record-dir",
              "/tmp/sessions", "--answers", "/tmp/answers", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 200 && stat("/var/zandrelcx/audit", &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Check(stat("/var/zandrelcx/audit", &st) == 0, "cxd-dev socket");
}

void StopDaemon() {
    if (gDaemon <= 0) return;
    kill(gDaemon, SIGTERM);
    waitpid(gDaemon, nullptr, 0);
}

struct Spawned {
    pid_t pid = -1;
    int master = -1;
};

Spawned Spawn(Relay relay) {
    Spawned s;
    struct winsize ws = {24, 80, 0, 0};
    s.pid = forkpty(&s.master, nullptr, nullptr, &ws);
    if (s.pid == 0) {
        setenv("SHELL", "/bin/sh", 1);
        setenv("TERM", "xterm", 1);
        switch (relay) {
            case RELAY_SCRIPT:
                execlp("script", "script", "-q", "-c", kCommand.c_str(), "/dev/null", static_cast<char*>(nullptr));
                break;
            case RELAY_UNAUDITED:
                execl(RELAY_NOOP_SHELL, RELAY_NOOP_SHELL, "-zcxsh", "/bin/sh", "-c", kCommand.c_str(),
                      static_cast<char*>(nullptr));
                break;
            case RELAY_AUDITED:
                execl(kInstalled, "-zcxsh", "-c", kCommand.c_str(), static_cast<char*>(nullptr));
                break;
        }
        _exit(127);
    }
    return s;
}

long HighWaterKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Reads the relay's output to its end, sampling the relay's peak resident size as it goes.
long long Drain(const Spawned& s, long* peakKb) {
    static char buffer[65536];
    long long total = 0;
    long reads = 0;
    for (;;) {
        const ssize_t n = read(s.master, buffer, sizeof buffer);
        if (n > 0) {
            total += n;
            if (++reads % 64 == 0) *peakKb = std::max(*peakKb, HighWaterKb(s.pid));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return total;
        }
    }
}

// Bytes of session records cxd-dev has written so far.
long long RecordedBytes() {
    long long total = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp/sessions", ignored))
        total += static_cast<long long>(entry.file_size(ignored));
    return total;
}

double gScriptMBps = 0;

void BM_LargeOutput(benchmark::State& state, Relay relay) {
    if (relay == RELAY_AUDITED && !gSetupError.empty()) {
        state.SkipWithError(gSetupError.c_str());
        return;
    }
    long long bytes = 0;
    long peakKb = 0;
    double seconds = 0;
    const long long recordedBefore = relay == RELAY_AUDITED ? RecordedBytes() : 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Spawned s = Spawn(relay);
        bytes += Drain(s, &peakKb);
        int status = 0;
        waitpid(s.pid, &status, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        close(s.master);
    }
    const long long expected = kOutputBytes * static_cast<long long>(state.iterations());
    if (bytes < expected) state.SkipWithError("output cut short");
    if (relay == RELAY_AUDITED) {
        // The session must really have been audited: the records hold every byte of output.
        const long long recorded = RecordedBytes() - recordedBefore;
        state.counters["recorded_MB"] = static_cast<double>(recorded) / 1e6;
        if (recorded < expected) state.SkipWithError("the session was not recorded in full");
    }
    state.SetBytesProcessed(bytes);
    const double mbps = static_cast<double>(bytes) / seconds / 1e6;
    state.counters["MB_per_s"] = mbps;
    state.counters["relay_peak_rss_kb"] = static_cast<double>(peakKb);
    if (relay == RELAY_SCRIPT) {
        gScriptMBps = mbps;
    } else if (gScriptMBps > 0) {
        state.counters["ratio_to_script"] = mbps / gScriptMBps;
    }
}

// script first: the other ratios refer to its figure of the same run.
BENCHMARK_CAPTURE(BM_LargeOutput, script, RELAY_SCRIPT)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LargeOutput, unaudited_relay, RELAY_UNAUDITED)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LargeOutput, audited_zcxsh, RELAY_AUDITED)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    EnterAuditedWorld();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopDaemon();
    return 0;
}
