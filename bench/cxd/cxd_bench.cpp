// Throughput of `cat` of a 50 MB text file on a 24 x 80 terminal: through script(1), and through
// an audited zcxsh session that the real cxd records into its spool. Both run in the same process
// one after the other, so the ratio compares like with like. Besides MB/s the audited case reports
// cxd's CPU time (user + system) per megabyte recorded and checks that the record holds the whole
// output. The spool is on tmpfs, so the figures are those of cxd's own work, not of a disk.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr long long kFileBytes = 50LL * 1000 * 1000;
constexpr char kData[] = "/tmp/bench-data.txt";
constexpr char kShell[] = "/usr/share/zandrelpq/bin/zcxsh";
constexpr char kSpool[] = "/var/zandrelcx/spool";

std::string gProblem;  // why the audited case cannot run; empty when it can
pid_t gCxd = -1;
double gScriptMBps = 0;

void Require(bool ok, const char* what) {
    if (!ok && gProblem.empty()) gProblem = std::string(what) + ": " + std::strerror(errno);
}

void Overlay(const std::string& dir) {
    const std::string base = "/tmp/layers" + dir;
    std::filesystem::create_directories(base + "/upper");
    std::filesystem::create_directories(base + "/work");
    const std::string options = "lowerdir=" + dir + ",upperdir=" + base + "/upper,workdir=" + base + "/work";
    Require(mount("bench", dir.c_str(), "overlay", 0, options.c_str()) == 0, "overlay");
}

// A private namespace with zcxsh installed, root audited, and cxd serving at the fixed socket.
void Prepare() {
    if (getuid() != 0) {
        gProblem = "needs root";
        return;
    }
    Require(unshare(CLONE_NEWNS) == 0, "unshare");
    Require(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
    Require(mount("bench", "/tmp", "tmpfs", 0, "mode=1777") == 0, "tmpfs");
    if (!gProblem.empty()) return;
    for (const char* dir : {"/etc", "/var", "/usr"}) Overlay(dir);
    for (const char* dir : {"/etc/zandrelcx", "/var/zandrelcx", "/usr/share/zandrelpq/bin", "/usr/bin/zcxx"}) {
        std::filesystem::create_directories(dir);
    }
    std::filesystem::copy_file(ZCXSH_BUILT, kShell, std::filesystem::copy_options::overwrite_existing);
    chmod(kShell, 0755);
    // The daemon names root's own shell from the password database; either may be it.
    for (const char* shell : {"sh", "bash"}) {
        std::filesystem::remove(std::string("/usr/bin/zcxx/") + shell);
        Require(symlink((std::string("/bin/") + shell).c_str(), (std::string("/usr/bin/zcxx/") + shell).c_str()) == 0,
                "zcxx link");
    }
    std::ofstream("/etc/zandrelcx/zandrelcx.conf")
        << "cxd.watch.check.frequency=0\nnss.user.override.userlist=root:audit_required\n"
           "cxd.runlevel.fallback=3\ncxd.spool.minfree=0\ncxd.log=WARNING\n";
    chmod("/etc/zandrelcx/zandrelcx.conf", 0644);
    {
        // Lines of varied printable text, as a log file would be.
        std::ofstream data(kData);
        std::string line;
        for (long long written = 0, n = 0; written < kFileBytes; written += static_cast<long long>(line.size()), ++n) {
            line = std::to_string(n) + " the quick brown fox jumps over the lazy dog " + std::to_string(n * 7919) + "\n";
            data << line;
        }
    }
    gCxd = fork();
    if (gCxd == 0) {
        freopen("/tmp/cxd.log", "w", stderr);
        execl(CXD_BUILT, "cxd", "--foreground", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat st {};
    for (int i = 0; i < 300 && stat("/var/zandrelcx/audit", &st) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Require(stat("/var/zandrelcx/audit", &st) == 0, "cxd socket");
}

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long SpoolBytes() {
    long long total = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(kSpool, ignored)) {
        total += static_cast<long long>(entry.file_size(ignored));
    }
    return total;
}

// Runs the command on a new terminal and reads everything it writes; the bytes read.
long long RunOnTerminal(bool audited) {
    const std::string command = std::string("cat ") + kData;
    int master = -1;
    struct winsize size = {24, 80, 0, 0};
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("SHELL", "/bin/sh", 1);
        setenv("TERM", "xterm", 1);
        if (audited) {
            execl(kShell, "-zcxsh", "-c", command.c_str(), static_cast<char*>(nullptr));
        } else {
            execlp("script", "script", "-q", "-c", command.c_str(), "/dev/null", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    static char buffer[65536];
    long long total = 0;
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) total += n;
        else if (!(n < 0 && errno == EINTR)) break;
    }
    waitpid(pid, nullptr, 0);
    close(master);
    return total;
}

void BM_Cat50MB(benchmark::State& state, bool audited) {
    if (audited && !gProblem.empty()) {
        state.SkipWithError(gProblem.c_str());
        return;
    }
    long long bytes = 0;
    double seconds = 0;
    const long long spoolBefore = audited ? SpoolBytes() : 0;
    const double cpuBefore = audited ? CpuSeconds(gCxd) : 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes += RunOnTerminal(audited);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The terminal turns every "\n" into "\r\n": at least the file's size arrives.
    if (bytes < kFileBytes * static_cast<long long>(state.iterations())) state.SkipWithError("output cut short");
    state.SetBytesProcessed(bytes);
    const double mbps = static_cast<double>(bytes) / seconds / 1e6;
    state.counters["MB_per_s"] = mbps;
    if (!audited) {
        gScriptMBps = mbps;
        return;
    }
    if (gScriptMBps > 0) state.counters["ratio_to_script"] = mbps / gScriptMBps;
    const double recordedMB = static_cast<double>(SpoolBytes() - spoolBefore) / 1e6;
    state.counters["recorded_MB"] = recordedMB;
    state.counters["cxd_cpu_ms_per_MB"] = (CpuSeconds(gCxd) - cpuBefore) * 1000 / recordedMB;
    if (recordedMB * 1e6 < static_cast<double>(bytes)) state.SkipWithError("the record does not hold the whole output");
}

// script first: the ratio refers to its figure of the same run.
BENCHMARK_CAPTURE(BM_Cat50MB, script, false)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Cat50MB, zcxsh_recorded_by_cxd, true)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gCxd > 0) {
        kill(gCxd, SIGTERM);
        waitpid(gCxd, nullptr, 0);
    }
    return 0;
}
