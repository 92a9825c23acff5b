/*
 * Builds the benchmark's private world and runs its daemons in it. Enter must come first: it
 * unshares a mount namespace, puts tmpfs on /tmp and overlays over /etc, /var, /usr and /run,
 * installs the builds at fixed paths, and adds the bench user, the answers file and a utmp
 * runlevel. StartDaemon starts cxd-dev or cxd at kSocket. An unrecording cxd-dev listens beside
 * it, and the two are swapped, or the daemon hidden, only by renaming socket files. After each
 * audited session TakeRecordedOutput collects the new recordings.
 */
#include "bench_world.h"

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cxd_dev_runner.h"
#include "replay.h"

namespace {

const char kInstalled[] = "/usr/share/zandrelpq/bin/zcxsh";
const char kBaseline[] = "/usr/share/zandrelpq/bin/zcxsh.baseline";
const char kRelayOnly[] = "/tmp/bench/relay_noop_shell";
const char kSocket[] = "/var/zandrelcx/audit";
const char kSocketAway[] = "/var/zandrelcx/audit.stopped";
const char kSocketParked[] = "/var/zandrelcx/audit.parked";
const char kSocketUnrecording[] = "/var/zandrelcx/audit.unrecording";
const char kMarker[] = "/var/zandrelcx/noautostart";
const char kRecords[] = "/tmp/bench/records";
const char kSpool[] = "/tmp/bench/spool";
const char kAnswers[] = "/tmp/bench/answers";

// Reads errno itself, so it must be called straight after the failing call, before anything else
// can change errno.
bool Fail(std::string* error, const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return false;
}

// The temporary stream is destroyed, and so flushed and closed, at the end of its statement,
// before chmod runs; write failures go unreported.
void WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

// True only when something accepts a connection at the path right now; a path longer than sun_path
// less one byte is cut short.
bool CanConnect(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

}  // namespace

const char* BenchWorld::InstalledZcxsh() {
    return kInstalled;
}
const char* BenchWorld::InstalledBaseline() {
    return kBaseline;
}
const char* BenchWorld::InstalledRelayOnly() {
    return kRelayOnly;
}

bool BenchWorld::InstallRelayOnly(const std::string& built, std::string* error) {
    std::error_code copyError;
    std::filesystem::copy_file(built, kRelayOnly, std::filesystem::copy_options::overwrite_existing,
                               copyError);
    if (copyError) {
        *error = "cannot install " + built + ": " + copyError.message();
        return false;
    }
    chmod(kRelayOnly, 0755);
    return true;
}

bool BenchWorld::Enter(const std::string& zcxshBuilt, const std::string& baselineBuilt,
                       std::string* error) {
    if (getuid() != 0) {
        *error = "needs root (private mount namespace, the program's fixed paths)";
        return false;
    }
    // Making / recursively private after unshare keeps the tmpfs and overlay mounts below inside
    // this namespace.
    if (unshare(CLONE_NEWNS) != 0) return Fail(error, "unshare");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail(error, "private /");
    if (mount("bench", "/tmp", "tmpfs", 0, "mode=1777") != 0) return Fail(error, "tmpfs /tmp");
    // Each overlay keeps its upper and work directories in the /tmp tmpfs, so writes to /etc,
    // /var, /usr and /run land there and the host's files stay as they were.
    for (const char* dir : {"/etc", "/var", "/usr", "/run"}) {
        const std::string base = std::string("/tmp/overlay") + dir;
        std::filesystem::create_directories(base + "/upper");
        std::filesystem::create_directories(base + "/work");
        const std::string options = std::string("lowerdir=") + dir + ",upperdir=" + base +
                                    "/upper,workdir=" + base + "/work";
        if (mount("bench", dir, "overlay", 0, options.c_str()) != 0)
            return Fail(error, std::string("overlay ") + dir);
    }
    for (const char* dir : {"/etc/zandrelcx", "/etc/zandrelpq", "/var/zandrelcx", "/var/zandrelpq",
                            "/usr/share/zandrelpq/bin", "/usr/bin/zcxx", kRecords, kSpool}) {
        std::filesystem::create_directories(dir);
    }
    chmod("/tmp/bench", 0755);
    chmod(kSpool, 0700);
    // An empty build path is skipped, which is how a run without a baseline installs none.
    for (const auto& [built, installed] :
         {std::make_pair(zcxshBuilt, kInstalled), std::make_pair(baselineBuilt, kBaseline)}) {
        if (built.empty()) continue;
        std::error_code copyError;
        std::filesystem::copy_file(built, installed,
                                   std::filesystem::copy_options::overwrite_existing, copyError);
        if (copyError) {
            *error = "cannot install " + built + ": " + copyError.message();
            return false;
        }
        chmod(installed, 0755);
    }
    unlink("/usr/bin/zcxx/sh");
    if (symlink("/bin/sh", "/usr/bin/zcxx/sh") != 0) return Fail(error, "zcxx link");

    // The user is audited (level 2). Either daemon names /usr/bin/sh (cxd-dev from its answers,
    // cxd from the passwd entry), the same program as the /bin/sh a start falls back to without
    // a daemon, so a drop-out shows whether the daemon answered.
    std::ofstream("/etc/passwd", std::ios::app)
        << user_.name << ":x:" << user_.uid << ":" << user_.gid << ":bench:" << user_.home
        << ":/usr/bin/sh\n";
    // Appended to the overlay's copies of /etc/passwd and /etc/group; the group gets the user's
    // gid and no members.
    std::ofstream("/etc/group", std::ios::app) << user_.name << ":x:" << user_.gid << ":\n";
    std::filesystem::create_directories(user_.home);
    if (chown(user_.home.c_str(), user_.uid, user_.gid) != 0) return Fail(error, "chown home");
    // cxd-dev's answers repeat the passwd line appended above, so cxd-dev and cxd name the same
    // shell.
    WriteText(kAnswers,
              "passwd " + user_.name + ":x:" + std::to_string(user_.uid) + ":" +
                  std::to_string(user_.gid) + ":bench:" + user_.home +
                  ":/usr/bin/sh\nauditlevel * 2\nrunlevel 3\n",
              0644);

    // Multi-user runlevel in utmp, for the runlevel rule of audited starts.
    struct utmp entry {};
    entry.ut_type = RUN_LVL;
    // A RUN_LVL record carries the level in ut_pid as a character, here '3', matching the runlevel
    // line of the answers.
    entry.ut_pid = '3';
    std::strncpy(entry.ut_user, "runlevel", sizeof entry.ut_user);
    std::strncpy(entry.ut_line, "~", sizeof entry.ut_line);
    // The record's raw bytes replace the whole utmp file, so it holds exactly this one entry.
    WriteText(_PATH_UTMP, std::string(reinterpret_cast<const char*>(&entry), sizeof entry), 0664);
    return true;
}

// Polls up to 500 times, 10 ms apart, for about 5 s, and gives up early once the daemon has
// exited; that waitpid also reaps it.
bool BenchWorld::WaitForSocket(pid_t daemon, const char* socket, std::string* error) const {
    for (int i = 0; i < 500; ++i) {
        if (CanConnect(socket)) return true;
        if (waitpid(daemon, nullptr, WNOHANG) == daemon) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = std::string("no daemon started listening at ") + socket;
    return false;
}

bool BenchWorld::StartDaemon(const std::string& program, std::string* error) {
    daemonProgram_ = program;
    // Only a file named exactly cxd-dev gets the cxd-dev command line; a program under any other
    // name is started as cxd.
    daemonIsDev_ = std::filesystem::path(program).filename() == "cxd-dev";
    std::string config = "nss.user.override.userlist=" + user_.name + ":audit_required\n";
    if (!daemonIsDev_) {
        // cxd answers from its own keys and spools under its own directory.
        config += std::string("cxd.spool.dir=") + kSpool + "\n";
    }
    WriteText("/etc/zandrelcx/zandrelcx.conf", config, 0644);
    daemon_ = fork();
    if (daemon_ == 0) {
        if (daemonIsDev_) {
            execl(program.c_str(), program.c_str(), "serve", "--socket", kSocket, "--record-dir",
                  kRecords, "--answers", kAnswers, static_cast<char*>(nullptr));
        } else {
            execl(program.c_str(), program.c_str(), "--foreground", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    if (daemon_ < 0) return Fail(error, "fork");
    return WaitForSocket(daemon_, kSocket, error);
}

bool BenchWorld::StartUnrecordingDaemon(const std::string& cxdDev, std::string* error) {
    unrecording_ = fork();
    if (unrecording_ == 0) {
        // Unlike StartDaemon's cxd-dev, it gets no --record-dir and listens at a socket of its
        // own; it reads the same answers file, which Enter must already have written.
        execl(cxdDev.c_str(), cxdDev.c_str(), "serve", "--socket", kSocketUnrecording, "--answers",
              kAnswers, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (unrecording_ < 0) return Fail(error, "fork");
    return WaitForSocket(unrecording_, kSocketUnrecording, error);
}

void BenchWorld::UseUnrecordingDaemon(bool use) {
    // A call asking for the current state returns here, so the renames below never run twice in a
    // row.
    if (use == unrecordingInUse_) return;
    // A listening socket is found by its name at connect time: renaming swaps the daemons.
    if (use) {
        // The daemon's socket is parked first: renaming the unrecording socket onto kSocket while
        // the daemon's name was still there would replace that name and lose it.
        rename(kSocket, kSocketParked);
        rename(kSocketUnrecording, kSocket);
    } else {
        rename(kSocket, kSocketUnrecording);
        rename(kSocketParked, kSocket);
    }
    unrecordingInUse_ = use;
}

void BenchWorld::StopDaemon() {
    UseUnrecordingDaemon(false);
    SetAdministratorStopped(false);
    // Each running daemon gets SIGTERM and is waited for; setting its id to -1 makes a second
    // StopDaemon skip it.
    for (pid_t* daemon : {&daemon_, &unrecording_}) {
        if (*daemon <= 0) continue;
        kill(*daemon, SIGTERM);
        waitpid(*daemon, nullptr, 0);
        *daemon = -1;
    }
}

void BenchWorld::SetAdministratorStopped(bool stopped) {
    if (stopped) {
        WriteText(kMarker, "", 0644);
        rename(kSocket, kSocketAway);  // the listening socket stays bound but cannot be reached
    } else {
        // When nothing was stopped, both calls fail with ENOENT and change nothing.
        unlink(kMarker);
        rename(kSocketAway, kSocket);
    }
}

// Follows DaemonInUse, so while the unrecording daemon stands at kSocket its CPU time is the one
// read; the result is -1 when the stat file cannot be read.
double BenchWorld::DaemonCpuSeconds() const {
    return ProcessCpuSeconds(DaemonInUse());
}

bool BenchWorld::TakeRecordedOutput(std::string* output, std::string* error) {
    output->clear();
    std::vector<std::string> fresh;
    // Every file in the record directory except control.log counts as fresh, because each one read
    // is unlinked below; a missing directory lists nothing.
    if (daemonIsDev_) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(kRecords, ignored)) {
            const std::string name = entry.path().filename();
            if (name != "control.log") fresh.push_back(entry.path());
        }
    } else {
        const ProgramResult list = RunProgram({daemonProgram_, "list", "--json"});
        if (list.status != 0) {
            *error = daemonProgram_ + " list --json failed";
            return false;
        }
        // Matches ids shaped like UUIDs, 36 hex digits and hyphens, and keeps only those not seen
        // in an earlier call, which seenSessions_ remembers.
        static const std::regex idField("\"id\" *: *\"([0-9a-fA-F-]{36})\"");
        for (std::sregex_iterator it(list.out.begin(), list.out.end(), idField), end; it != end;
             ++it) {
            const std::string id = (*it)[1];
            if (std::find(seenSessions_.begin(), seenSessions_.end(), id) == seenSessions_.end()) {
                fresh.push_back(id);
                seenSessions_.push_back(id);
            }
        }
    }
    std::sort(fresh.begin(), fresh.end());
    for (const std::string& session : fresh) {
        if (daemonIsDev_) {
            std::vector<ReplayChunk> chunks;
            if (!ReadSessionOutput(session, &chunks, error)) return false;
            for (const ReplayChunk& chunk : chunks)
                output->append(chunk.data.begin(), chunk.data.end());
            unlink(session.c_str());  // keeps the tmpfs small over many runs
        } else {
            const ProgramResult replay =
                RunProgram({daemonProgram_, "replay", session, "--speed", "1000000"});
            if (replay.status != 0) {
                *error = daemonProgram_ + " replay " + session + " failed";
                return false;
            }
            *output += replay.out;
        }
    }
    if (fresh.empty()) {
        *error = "the daemon recorded no session";
        return false;
    }
    return true;
}

std::vector<std::string> BenchWorld::UserEnvironment() const {
    return {"HOME=" + user_.home,    "USER=" + user_.name,
            "LOGNAME=" + user_.name, "PATH=/usr/local/bin:/usr/bin:/bin",
            "SHELL=/bin/sh",         "TERM=xterm"};
}

// Groups and gid go first: once setresuid has given up root, the process could no longer change
// them.
void BecomeUser(const BenchUser& user) {
    if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
        setresuid(user.uid, user.uid, user.uid) != 0) {
        _exit(126);
    }
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last ')' is searched for because the command name in field 2 may itself hold spaces or
    // parentheses; for "42 (zcxsh) S 1 ..." the fields start two bytes on, at "S".
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    // Fields after the name start at number 3 (state); utime and stime are 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stoull(field);
    }
    // Ticks to seconds: 250 ticks of user plus system time at 100 ticks per second give 2.5 s.
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
