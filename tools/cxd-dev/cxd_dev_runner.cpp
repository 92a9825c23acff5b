/*
 * Runs the cxd-dev daemon binary as a child process for tests. The constructor makes a private
 * temporary directory with a sessions subdirectory. Start forks and execs the daemon with its
 * socket, capture file and record directory inside that directory, then polls the socket until it
 * accepts a connection. Pause, Resume and Stop signal that child, and the destructor stops it
 * before deleting the directory. Frames and SessionFiles read back what the daemon wrote there,
 * and RunProgram and ReadWholeFile are standalone helpers.
 */
#include "cxd_dev_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "escape.h"

namespace {

bool CanConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most size-1 bytes are copied, so sun_path always ends in a zero
    // even when the path is too long and is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

ProgramResult RunProgram(std::vector<std::string> args) {
    int pipeFds[2];
    // Both ends are close-on-exec. dup2 in the child gives a copy without that flag, so only the
    // program's standard output stays open across execv.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its write end, or read below would never see end of file while it
    // still holds a writer.
    close(pipeFds[1]);
    ProgramResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) {
        result.out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int wait = 0;
    // status stays -1 when fork failed, when waiting failed, or when the child was killed by a
    // signal; exec failure shows as 127.
    if (pid > 0 && waitpid(pid, &wait, 0) == pid && WIFEXITED(wait)) result.status = WEXITSTATUS(wait);
    return result;
}

std::string CxdDevRunner::BinaryPath() { return CXD_DEV_PATH; }

CxdDevRunner::CxdDevRunner() {
    char pattern[] = "/tmp/cxd-dev-test.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, and directory_ is set only when it succeeds.
    if (mkdtemp(pattern) != nullptr) directory_ = pattern;
    std::filesystem::create_directory(RecordDirectory());
}

CxdDevRunner::~CxdDevRunner() {
    // The daemon is stopped first so nothing is still writing into the directory while it is
    // removed; the error_code overload does not throw.
    Stop();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

bool CxdDevRunner::Start(const std::vector<std::string>& options, const std::string& answers) {
    std::vector<std::string> args = {BinaryPath(), "serve", "--socket", SocketPath(), "--capture",
                                     directory_ + "/capture", "--record-dir", RecordDirectory()};
    if (!answers.empty()) {
        std::ofstream(directory_ + "/answers") << answers;
        args.push_back("--answers");
        args.push_back(directory_ + "/answers");
    }
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Polls up to 500 times, 10 ms apart, so about five seconds, and gives up early once the child
    // has exited.
    for (int i = 0; pid_ > 0 && i < 500; ++i) {
        if (CanConnect(SocketPath())) return true;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Reaped: its number may be handed to any other process from now on.
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void CxdDevRunner::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a paused daemon takes the SIGTERM only once it runs
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool CxdDevRunner::Pause() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    for (;;) {
        // WUNTRACED makes waitpid report the stop itself; EINTR retries, and an exit seen here
        // means the child is gone and is cleared.
        const pid_t r = waitpid(pid_, &status, WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r != pid_) return false;
        if (WIFSTOPPED(status)) return true;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            pid_ = -1;
            return false;
        }
    }
}

bool CxdDevRunner::Resume() { return pid_ > 0 && kill(pid_, SIGCONT) == 0; }

std::vector<CapturedFrame> CxdDevRunner::Frames() const {
    std::vector<CapturedFrame> frames;
    std::istringstream lines(ReadWholeFile(directory_ + "/capture"));
    // The daemon writes a second line per frame starting with "fields"; it fails the "frame" check
    // or the number read and is skipped.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string frame, conn, id, name, body, hex, nameValue;
        CapturedFrame captured;
        if (!(words >> frame >> captured.number >> conn >> captured.connection >> id >>
              captured.id >> name >> nameValue >> body >> hex) ||
            frame != "frame" || !ParseHexBytes(hex, &captured.body)) {
            continue;
        }
        frames.push_back(std::move(captured));
    }
    return frames;
}

std::vector<std::string> CxdDevRunner::SessionFiles() const {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(RecordDirectory(), ignored)) {
        // control.log holds the daemon's control-log entries rather than a session, so it is left
        // out; sorting gives a stable order across runs.
        if (entry.path().filename() != "control.log") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}
