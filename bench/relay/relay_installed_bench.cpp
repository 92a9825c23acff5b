// The installed zcxsh, audited by cxd-dev in a private mount namespace, against script(1) on the
// same pseudo-terminal workloads. Unlike bench_relay this includes the whole audit path (backend,
// protocol, the daemon's capture), so it shows what a user sees. Needs root.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <pty.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "cxd_dev_runner.h"
#include "sandbox.h"

namespace zcxtest {
// main sets it to true only after it has become root in a private mount namespace, just before it
// builds the Fixture.
bool gSandboxReady = false;  // sandbox_main.cpp's flag; this program has its own main()
}

namespace {

constexpr char kInstalledShell[] = "/usr/share/zandrelpq/bin/zcxsh";
// The number of bytes each run asks head to copy from /dev/zero: 20 MiB, or 20971520.
constexpr long long kOutput = 20LL * 1024 * 1024;

// The sandbox with an audited test user; built once for the whole run.
struct Fixture {
    std::unique_ptr<zcxtest::Sandbox> box;
    CxdDevRunner daemon;
    bool ready = false;

    // ready stays false when a mount or the daemon start fails, and every benchmark then skips.
    Fixture() {
        box = std::make_unique<zcxtest::Sandbox>();
        box->AddZcxxLink("/bin/sh");
        box->MakeWritable("/dev");
        // A new devpts instance, with its ptmx bound over /dev/ptmx, makes forkpty's terminals
        // come from this namespace's own instance.
        if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0 ||
            mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0)
            return;
        daemon.SetSocketPath("/var/zandrelcx/audit");
        const zcxtest::TestUser& user = box->DefaultUser();
        std::ostringstream answers;
        // The daemon's answers: the user's passwd entry with /bin/sh as its shell, followed by the
        // auditlevel and runlevel lines.
        answers << "passwd " << user.name << ":x:" << user.uid << ":" << user.gid << "::" << user.home
                << ":/bin/sh\nauditlevel * 2\nrunlevel 3\n";
        if (!daemon.Start({}, answers.str())) return;
        box->WriteConfig("cxd.watch.check.frequency=0\nnss.user.override.userlist=" + user.name +
                         ":audit_required\n");
        ready = true;
    }
    ~Fixture() {
        daemon.Stop();
        umount("/dev/ptmx");
        umount("/dev/pts");
    }
};

Fixture* gFixture = nullptr;

struct Spawned {
    pid_t pid = -1;
    int master = -1;
};

// Starts the command on a fresh 24 x 80 terminal as the sandbox user, under zcxsh when installed
// is true and under script otherwise; the caller reads the master end.
Spawned Spawn(bool installed, const std::string& command) {
    Spawned s;
    struct winsize ws = {24, 80, 0, 0};
    s.pid = forkpty(&s.master, nullptr, nullptr, &ws);
    if (s.pid == 0) {
        const zcxtest::TestUser& user = gFixture->box->DefaultUser();
        zcxtest::DropPrivileges(user);
        clearenv();
        for (const auto& kv : zcxtest::LoginEnv(user)) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        setenv("SHELL", installed ? kInstalledShell : "/bin/sh", 1);
        // script's -q leaves its start and end messages out of the byte count, and /dev/null takes
        // its typescript.
        if (installed)
            execl(kInstalledShell, "-zcxsh", "-c", command.c_str(), static_cast<char*>(nullptr));
        else
            execlp("script", "script", "-q", "-c", command.c_str(), "/dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    return s;
}

// Counts every byte the terminal shows until the read ends it: end of file, or any error other
// than EINTR, which on Linux is EIO once the child's side has closed.
long long DrainToEnd(int master) {
    static char buf[65536];
    long long total = 0;
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            total += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return total;
    }
}

// Waits for the child and returns the peak resident size, in kilobytes, that wait4 reports for it.
long Reap(pid_t pid) {
    struct rusage ru = {};
    int status = 0;
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

// The rate of the script run in MB/s; ratio_to_script appears only when script ran earlier in the
// same process, which the registration order gives.
double gScriptMBps = 0;

void BM_InstalledLargeOutput(benchmark::State& state, bool installed) {
    if (gFixture == nullptr || !gFixture->ready) {
        state.SkipWithError("no sandbox (needs root) or cxd-dev did not start");
        return;
    }
    const std::string command = "head -c " + std::to_string(kOutput) + " /dev/zero";
    long long bytes = 0;
    long peakKb = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Spawned s = Spawn(installed, command);
        bytes += DrainToEnd(s.master);
        peakKb = std::max(peakKb, Reap(s.pid));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        close(s.master);
    }
    // With two iterations the runs must together show 2 x 20971520 = 41943040 bytes; the NUL bytes
    // pass the terminal unchanged, so any shortfall means lost output.
    if (bytes < kOutput * static_cast<long long>(state.iterations())) state.SkipWithError("output cut short");
    state.SetBytesProcessed(bytes);
    // Decimal megabytes: 41943040 bytes in 0.5 s give 83.9 MB/s.
    const double mbps = static_cast<double>(bytes) / seconds / 1e6;
    state.counters["MB_per_s"] = mbps;
    state.counters["peak_rss_kb"] = static_cast<double>(peakKb);
    if (!installed)
        gScriptMBps = mbps;
    else if (gScriptMBps > 0)
        state.counters["ratio_to_script"] = mbps / gScriptMBps;
}

// Real time is measured because the work runs in child processes, which the benchmark thread's CPU
// time would not include.
BENCHMARK_CAPTURE(BM_InstalledLargeOutput, script, false)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_InstalledLargeOutput, zcxsh, true)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Making / recursively private keeps the Fixture's devpts and bind mounts from spreading to
    // the host's mount namespace.
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        zcxtest::gSandboxReady = true;
        gFixture = new Fixture;
    } else {
        fprintf(stderr, "needs root and a private mount namespace; the benchmarks are skipped\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    delete gFixture;
    benchmark::Shutdown();
    return 0;
}
