/*
 * Builds a per-test view of the host inside the process's private mount namespace, and runs
 * programs in it. Sandbox records each tmpfs and overlay it mounts in mounts_ and takes them down
 * in reverse order, in its destructor or when its constructor throws. Every overlay keeps its
 * upper and work directories in the scratch tmpfs, so that mount comes first. Fixture files go
 * through WriteFile, and AddUser regenerates /etc/passwd and /etc/group from users_. A
 * SyslogCollector thread drains the /dev/log socket, and Run forks a program and polls its three
 * pipes against a deadline.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zcxtest {

// Set in main() only after the process has root, its own mount namespace and, when needed, a
// private /tmp; the constructor refuses to run without it.
extern bool gSandboxReady;

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

// Creates each prefix of `path` in turn, always as an absolute path: empty pieces from doubled or
// trailing slashes are skipped, so "/a//b/" makes "/a" and then "/a/b". An existing entry (EEXIST)
// is accepted, and the umask still reduces `mode`.
void MakeDirs(const std::string& path, mode_t mode = 0755) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += "/" + part;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) Check(false, "mkdir " + partial);
    }
}

// Sets `mode` with chmod after copying, so the result does not depend on the umask; only an
// unreadable source throws before that.
void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    Check(chmod(to.c_str(), mode) == 0, "chmod " + to);
}

// Emptied for every test. The installed-program directory stays inside the /usr overlay instead,
// so a test can hard-link a shell to the installed program.
const char* const kFixtureDirs[] = {"/etc/zandrelcx", "/etc/zandrelpq", "/var/zandrelcx", "/var/zandrelpq"};
const char kInstallDir[] = "/usr/share/zandrelpq";

}  // namespace

// ZCX_BIN_DIR is fixed at compile time; main() makes the same path reachable for the test user.
std::string BinDir() { return ZCX_BIN_DIR; }

Sandbox::Sandbox() {
    if (!gSandboxReady) throw std::runtime_error("sandbox not available (needs root)");
    // Shared by every Sandbox of the process, so for pid 1234 the scratch paths are
    // "/tmp/sandbox.1234.0", then "/tmp/sandbox.1234.1".
    static int counter = 0;
    scratch_ = "/tmp/sandbox." + std::to_string(getpid()) + "." + std::to_string(counter++);
    try {
        // A constructor that throws never runs the destructor, so the handler below must unmount
        // what SetUpFixtures had already recorded.
        SetUpFixtures();
    } catch (...) {
        // Leave nothing mounted for the next test of this process.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        throw;
    }
}

void Sandbox::SetUpFixtures() {
    // The scratch tmpfs comes first, because MakeWritable puts every overlay's upper and work
    // directories below it.
    MakeDirs(scratch_);
    MountTmpfs(scratch_);
    // The writable overlays come before the fixture tmpfs mounts, so any mount point that MakeDirs
    // has to create lands in an upper layer and not on the host.
    for (const char* dir : {"/etc", "/var", "/usr", "/run"}) MakeWritable(dir);
    for (const char* dir : kFixtureDirs) MountTmpfs(dir);
    struct stat st;
    // A host install directory is hidden under an empty tmpfs; when there is none, the MakeDirs
    // calls below create it inside the /usr overlay.
    if (stat(kInstallDir, &st) == 0) MountTmpfs(kInstallDir);
    MakeDirs(scratch_ + "/work");
    MakeDirs("/usr/share/zandrelpq/bin");
    MakeDirs("/usr/share/zandrelpq/lib64");
    CopyFile(BinDir() + "/zcxsh", "/usr/share/zandrelpq/bin/zcxsh", 0755);
    // users_ starts again from the default user alone, and AddUser writes the fixture /etc/passwd
    // and /etc/group from it.
    users_.clear();
    AddUser(user_);
}

Sandbox::~Sandbox() {
    // The collector's thread is joined before its socket is closed, so it never polls a closed
    // descriptor.
    syslog_.reset();
    if (syslogFd_ >= 0) close(syslogFd_);
    // Reverse order takes nested mounts, such as the tmpfs on /etc/zandrelcx, off before the /etc
    // overlay beneath them. MNT_DETACH lets a busy mount go lazily, and failures are ignored.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    // Runs after the scratch tmpfs is gone and removes the mount point that was left in /tmp.
    rmdir(scratch_.c_str());
}

void Sandbox::MountTmpfs(const std::string& directory) {
    MakeDirs(directory);
    Check(mount("zcxtest", directory.c_str(), "tmpfs", 0, "mode=0755") == 0, "mount tmpfs " + directory);
    // Recorded only after the mount has succeeded, so mounts_ holds only what is really mounted.
    mounts_.push_back(directory);
}

void Sandbox::MakeWritable(const std::string& directory) {
    // Counts across all sandboxes of the process, so each call gets its own overlayN directory.
    // Upper and work then share the scratch filesystem, as overlayfs requires.
    static int layer = 0;
    std::string base = scratch_ + "/overlay" + std::to_string(layer++);
    std::string upper = base + "/upper";
    std::string work = base + "/work";
    MakeDirs(upper);
    MakeDirs(work);
    // The lower layer is the directory itself: its path is resolved when the mount is made, before
    // the overlay covers it. So the host contents show through, and writes go to the upper layer.
    std::string options = "lowerdir=" + directory + ",upperdir=" + upper + ",workdir=" + work;
    Check(mount("zcxtest", directory.c_str(), "overlay", 0, options.c_str()) == 0,
          "mount overlay " + directory);
    mounts_.push_back(directory);
}

void Sandbox::WriteFile(const std::string& path, const std::string& content, mode_t mode, uid_t owner,
                        gid_t group) {
    // Parents are created only when a slash comes after the first character; "/passwd" needs none.
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    // Removing the old name makes the write create a new file, so content never passes through an
    // existing hard or symbolic link to another file. A missing file is fine.
    unlink(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
    out.close();
    // Mode and owner are set after writing, so the mode is exactly `mode` whatever the umask.
    Check(chmod(path.c_str(), mode) == 0, "chmod " + path);
    Check(chown(path.c_str(), owner, group) == 0, "chown " + path);
}

void Sandbox::WriteConfig(const std::string& text) { WriteFile("/etc/zandrelcx/zandrelcx.conf", text); }

void Sandbox::AddUser(const TestUser& user) {
    // Duplicates are not checked: the same user added twice gives two passwd lines and two group
    // lines.
    users_.push_back(user);
    MakeDirs(user.home);
    Check(chown(user.home.c_str(), user.uid, user.gid) == 0, "chown " + user.home);
    WritePasswd();
}

void Sandbox::WritePasswd() {
    // Both files are regenerated from users_ on each call, so other edits to them are lost. For
    // the default user the line reads "zcxtest:x:4242:4242:test user:/home/zcxtest:/bin/bash", and
    // a group of the same name and gid is added.
    std::string passwd = "root:x:0:0:root:/root:/bin/bash\n";
    std::string group = "root:x:0:\n";
    for (const TestUser& u : users_) {
        passwd += u.name + ":x:" + std::to_string(u.uid) + ":" + std::to_string(u.gid) + ":test user:" +
                  u.home + ":" + u.shell + "\n";
        group += u.name + ":x:" + std::to_string(u.gid) + ":\n";
    }
    WriteFile("/etc/passwd", passwd);
    WriteFile("/etc/group", group);
}

void Sandbox::AddZcxxLink(const std::string& realShell) {
    size_t slash = realShell.rfind('/');
    // For "/usr/bin/bash" the directory is "/usr/bin/zcxx" and the link "/usr/bin/zcxx/bash",
    // which points at the absolute path given.
    std::string dir = realShell.substr(0, slash) + "/zcxx";
    MakeDirs(dir);
    std::string link = dir + realShell.substr(slash);
    // An older link is removed, so repeated calls replace it instead of failing with EEXIST.
    unlink(link.c_str());
    Check(symlink(realShell.c_str(), link.c_str()) == 0, "symlink " + link);
}

void Sandbox::SetRunlevel(char runlevel) {
    struct utmp entry;
    memset(&entry, 0, sizeof entry);
    entry.ut_type = RUN_LVL;
    // A RUN_LVL record carries the run-level character in ut_pid; every other field stays zeroed
    // from the memset.
    entry.ut_pid = runlevel;
    strncpy(entry.ut_user, "runlevel", sizeof entry.ut_user);
    strncpy(entry.ut_line, "~", sizeof entry.ut_line);
    // The file then holds exactly this one record, replacing any earlier contents.
    WriteFile(_PATH_UTMP, std::string(reinterpret_cast<const char*>(&entry), sizeof entry), 0664);
}

// Owns one reader thread that appends each datagram received on `fd` to records_. Next hands the
// records out in arrival order through the next_ cursor, and All copies them all. The descriptor
// is not closed here.
class SyslogCollector {
public:
    // reader_ is declared last, so every other member exists before the thread starts Drain.
    explicit SyslogCollector(int fd) : fd_(fd), reader_([this] { Drain(); }) {}
    ~SyslogCollector() {
        // Drain checks stop_ after each poll of at most 50 ms, so join returns within about that
        // time.
        stop_ = true;
        reader_.join();
    }
    std::string Next(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both spurious wakeups and records that arrived before the wait. On
        // time-out the cursor stays where it was.
        if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return next_ < records_.size(); })) {
            return "";
        }
        return records_[next_++];
    }
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so later records never change the caller's vector;
        // next_ is untouched.
        return records_;
    }

private:
    void Drain() {
        while (!stop_) {
            struct pollfd p {fd_, POLLIN, 0};
            // A 50 ms poll instead of a blocking recv lets the loop see stop_; a time-out or a
            // poll error simply loops again.
            if (poll(&p, 1, 50) != 1) continue;
            char buffer[4096];
            // Each recv takes one datagram, and one longer than 4096 bytes is cut to that size.
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            records_.emplace_back(buffer, static_cast<size_t>(n));
            // Wakes a Next that may be waiting with the lock released.
            arrived_.notify_all();
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> records_;
    size_t next_ = 0;
    std::thread reader_;
};

void Sandbox::ListenSyslog() {
    // /dev gets its own overlay, so the socket is bound there and not in the host's /dev.
    MakeWritable("/dev");
    // bind fails when the path exists, so an older /dev/log is removed first; its absence is fine.
    unlink("/dev/log");
    syslogFd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Check(syslogFd_ >= 0, "socket");
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    Check(bind(syslogFd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0, "bind /dev/log");
    // Unprivileged senders need write permission on the socket, as on a real host.
    Check(chmod("/dev/log", 0666) == 0, "chmod /dev/log");
    // The collector reads syslogFd_, but the Sandbox closes it, and only after the collector has
    // stopped.
    syslog_ = std::make_unique<SyslogCollector>(syslogFd_);
}

// Without ListenSyslog both readers give empty results instead of failing.
std::string Sandbox::NextSyslog(int timeoutMs) { return syslog_ ? syslog_->Next(timeoutMs) : ""; }

std::vector<std::string> Sandbox::SyslogRecords() {
    return syslog_ ? syslog_->All() : std::vector<std::string>();
}

void SandboxTest::SetUp() {
    // Checked before any Sandbox is made, so a host without the namespace skips the test instead
    // of failing in the constructor.
    if (!gSandboxReady) GTEST_SKIP() << "integration tests need root and a private mount namespace";
    box = std::make_unique<Sandbox>();
}

void SandboxTest::TearDown() { box.reset(); }

std::map<std::string, std::string> LoginEnv(const TestUser& user) {
    return {{"HOME", user.home},
            {"USER", user.name},
            {"LOGNAME", user.name},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"SHELL", user.shell},
            {"TERM", "xterm"}};
}

void DropPrivileges(const TestUser& user) {
    // Supplementary groups and gid go first, because once the uid is no longer 0 the process
    // cannot change them. Setting the real, effective and saved ids leaves no way back to root.
    if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
        setresuid(user.uid, user.uid, user.uid) != 0) {
        _exit(126);
    }
}

namespace {

[[noreturn]] void ExecProgram(const RunOptions& options) {
    std::vector<std::string> envText;
    // Built in the child after fork; the char* arrays point into envText and args, which must live
    // until execve.
    for (const auto& [name, value] : options.env) envText.push_back(name + "=" + value);
    std::vector<char*> env;
    for (std::string& entry : envText) env.push_back(&entry[0]);
    env.push_back(nullptr);
    // A copy, because execve takes non-const strings and options is const.
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::string program = options.program.empty() ? BinDir() + "/zcxsh" : options.program;
    // Privileges are dropped before chdir, so the user must be able to enter HOME. A failed chdir
    // is ignored, and the program starts in the inherited directory.
    if (options.asUser) DropPrivileges(options.user);
    if (options.env.count("HOME") != 0) (void)chdir(options.env.at("HOME").c_str());
    execve(program.c_str(), argv.data(), env.data());
    // Reached only when execve fails.
    _exit(127);
}

// Starts the program, under a launcher process named options.parentName when one is given.
[[noreturn]] void ChildSide(const RunOptions& options) {
    if (options.parentName.empty()) ExecProgram(options);
    // The launcher renames itself (the kernel keeps at most 15 bytes of the name) and stays the
    // program's parent, so the program sees a parent with that name.
    prctl(PR_SET_NAME, options.parentName.c_str(), 0, 0, 0);
    pid_t child = fork();
    if (child == 0) ExecProgram(options);
    int status = 0;
    // The wait is retried only when a signal interrupted it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Passes the program's result on in Run's form: an exit code as it is, a signal as 128 plus
    // its number, so SIGKILL becomes 137.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A monotonic clock, so changes to the wall clock never move Run's deadline.
double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

RunResult Run(const RunOptions& options) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps all six original ends out of the program; dup2 puts the child's copies on 0,
    // 1 and 2 without the flag, so only those survive execve.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A launcher never executes, so its copies of the pipe ends must go now: a write end of
        // the input pipe left open would keep the program from ever seeing the end of its input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        ChildSide(options);
    }
    // The parent must close its copies of the child's ends, or out and err would never reach end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A non-blocking input end lets the loop keep reading output while the program is not reading
    // input, so neither side stalls on a full pipe.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    RunResult result;
    size_t written = 0;
    // Empty input is closed at once, so the program reads end of file straight away.
    if (options.stdinText.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    const double deadline = Now() + options.timeoutSeconds;
    bool outOpen = true, errOpen = true;
    // The loop ends at end of file on both output pipes, not when the process exits; a descendant
    // that still holds them keeps the loop going until the deadline.
    while (outOpen || errOpen) {
        struct pollfd fds[3];
        int count = 0;
        if (outOpen) fds[count++] = {out[0], POLLIN, 0};
        if (errOpen) fds[count++] = {err[0], POLLIN, 0};
        // The input end is polled only while text is left to write.
        if (in[1] >= 0) fds[count++] = {in[1], POLLOUT, 0};
        double left = deadline - Now();
        if (left <= 0) {
            result.timedOut = true;
            // At the deadline the child is killed and the loop stops without draining the pipes;
            // timedOut marks the output as partial.
            kill(pid, SIGKILL);
            if (!options.mayTimeOut) ADD_FAILURE() << "the program was still running after " << options.timeoutSeconds << " s";
            break;
        }
        // The extra millisecond keeps poll from waking just before the deadline and spinning: with
        // 0.4 ms left the time-out is 1 ms, not 0.
        int ready = poll(fds, count, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            // A partial write advances `written`. The input closes after the last byte or after a
            // failed write, including one made after the program has closed its input, and the
            // program then sees end of file.
            if (fds[i].fd == in[1]) {
                ssize_t n = write(in[1], options.stdinText.data() + written, options.stdinText.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                if (n < 0 || written == options.stdinText.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // Any descriptor other than the input end is one of the two output pipes.
            std::string& sink = fds[i].fd == out[0] ? result.out : result.err;
            // EINTR leaves a stream open; end of file or any other read error closes it.
            if (n > 0) {
                sink.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    // After a time-out the input end may still be open.
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The same mapping as the launcher's, so a program killed by SIGKILL reports 137 with or
    // without one.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace zcxtest
