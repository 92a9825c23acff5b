/*
 * Drives the real cxd binary for the integration tests. CxdProcess forks cxd in the foreground
 * with its output in a log file per start and waits until its socket accepts; RunCxd runs one-off
 * cxd commands and captures their output and status, and RunAs runs code in a child under another
 * user. TestClient speaks the message protocol: Connect first, then Start, which stores the
 * session's guid and token, then Data, Winsize, Resume or End, each a request and its reply.
 * RawConnect gives a bare socket to tests that write the bytes themselves.
 */
#include "cxd_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_field_reader.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "read_file.h"
#include "zfw/guid.h"

namespace cxdtest {
namespace {

// Reads until end of file or an error; the caller must have closed its own copy of the write end,
// or read blocks.
std::string ReadAll(int fd) {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
}

// Reserves room for the frame header ahead of the fields; the error code is not looked at, and a
// null message is refused later by Exchange.
Lrpc2Message* NewRequest(uint32_t id) {
    int code = 0;
    return Lrpc2MsgCreate(id, Lrpc2GetMessageTable(), LRPC2_FRAME_HEADER_SIZE, &code);
}

// Sent as two 32-bit fields, high half first: 0x0000000100000002 goes out as 1 then 2.
void AddUInt64(Lrpc2Message* msg, uint64_t value) {
    Lrpc2MsgAddUInt32(msg, static_cast<uint32_t>(value >> 32));
    Lrpc2MsgAddUInt32(msg, static_cast<uint32_t>(value));
}

}  // namespace

CxdProcess::~CxdProcess() {
    if (pid_ > 0) Kill();
}

bool CxdProcess::Start() {
    // Each start logs to its own numbered file: the first start writes cxd.1.log, and a restart
    // leaves the earlier log in place.
    logPath_ = box_.Scratch() + "/cxd." + std::to_string(++starts_) + ".log";
    pid_ = fork();
    if (pid_ == 0) {
        const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDONLY);
        // Stdin comes from /dev/null; stdout and stderr both go to the log that LogText and
        // WaitForLog read.
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        const std::string program = zcxtest::BinDir() + "/cxd";
        execl(program.c_str(), "cxd", "--foreground", static_cast<char*>(nullptr));
        // Reached only if exec failed.
        _exit(127);
    }
    // Up to 1000 tries 10 ms apart, about 10 s: a child that has exited means failure and is
    // reaped here, and a socket that accepts means ready.
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        const int fd = RawConnect();
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int CxdProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // The exit code if cxd exited, otherwise 128 plus the signal that ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CxdProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void CxdProcess::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

std::string CxdProcess::LogText() const {
    std::string text;
    // Joins every start's log in start order, so text logged before a restart still matches.
    for (int i = 1; i <= starts_; ++i) text += zcxtest::ReadFile(box_.Scratch() + "/cxd." + std::to_string(i) + ".log");
    return text;
}

bool CxdProcess::WaitForLog(const std::string& text, int timeoutMs) const {
    // Re-reads all the logs every 20 ms until the text appears or timeoutMs has passed.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (LogText().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

CommandResult RunCxd(const std::vector<std::string>& args) {
    int out[2], err[2];
    CommandResult result;
    // If a pipe cannot be made, the default CommandResult comes back and nothing runs.
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // argv[0] is cxd, followed by the caller's arguments.
        std::vector<std::string> all = {"cxd"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv((zcxtest::BinDir() + "/cxd").c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // Stderr drains on its own thread, so a child that fills one pipe is not stuck while the
    // parent blocks reading the other.
    std::thread errReader([&] { result.err = ReadAll(err[0]); });
    result.out = ReadAll(out[0]);
    errReader.join();
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 when cxd did not exit normally.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> RecordFiles() {
    std::vector<std::string> files;
    // A spool directory that cannot be opened gives an empty list.
    if (DIR* dir = opendir(kSpool)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Keeps names ending in .cxr that have at least one character before it.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cxr") == 0) {
                files.push_back(std::string(kSpool) + "/" + name);
            }
        }
        closedir(dir);
    }
    // Sorted, so the order does not depend on readdir.
    std::sort(files.begin(), files.end());
    return files;
}

std::string IdOf(const std::string& recordPath) {
    const size_t slash = recordPath.rfind('/');
    // The 36 characters after the last slash; without a slash, npos + 1 wraps to 0 and the path's
    // start is used.
    return recordPath.substr(slash + 1, 36);
}

// The body runs in a forked child after dropping to user and gets the pipe's write end; what it
// writes there lands in *output when output is given, and its return value comes back here as the
// exit code, or -1 if the child did not exit normally.
int RunAs(const zcxtest::TestUser& user, const std::function<int(int out)>& body, std::string* output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        zcxtest::DropPrivileges(user);
        _exit(body(pipeFds[1]));
    }
    close(pipeFds[1]);
    // Read before waitpid, so a child writing more than the pipe holds is not left blocked.
    const std::string text = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    if (output != nullptr) *output = text;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RawConnect() {
    // Close-on-exec keeps these sockets out of the cxd commands started by RunCxd.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocket);
    // -1 when no socket can be made or nothing accepts at kSocket, which is how Start polls for
    // readiness.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

TestClient::~TestClient() { Close(); }

bool TestClient::Connect() {
    // Any earlier connection is closed first, so Connect can be repeated.
    Close();
    int code = 0;
    connection_ = Lrpc2Connect(kSocket, Lrpc2GetMessageTable(), 5, 10, &code);
    return connection_ != nullptr;
}

void TestClient::Close() {
    Lrpc2Close(connection_);
    connection_ = nullptr;
}

Lrpc2Message* TestClient::Exchange(Lrpc2Message* request) {
    // Exchange owns the request and frees it on every path, the early return included.
    if (connection_ == nullptr || request == nullptr || Lrpc2MsgComplete(request) != 0) {
        Lrpc2MsgFree(request);
        return nullptr;
    }
    int code = 0;
    Lrpc2Message* reply = Lrpc2Exchange(connection_, request, 20, &code);
    Lrpc2MsgFree(request);
    return reply;
}

int32_t TestClient::StatusOf(Lrpc2Message* request) {
    Lrpc2Message* reply = Exchange(request);
    if (reply == nullptr) return -1;
    Lrpc2FieldReader r(reply);
    // The reply's first field is the status; -1 also stands for a missing or unreadable reply.
    const int32_t status = r.Int32();
    Lrpc2MsgFree(reply);
    return r.ok() ? status : -1;
}

int32_t TestClient::Start(const std::string& user, bool* accepted) {
    Lrpc2Message* msg = NewRequest(LRPC2_ID_CX_SESSION_START11);
    for (int32_t value : {int32_t(getpid()), int32_t(getppid()), int32_t(getpid()), int32_t(getpid())}) {
        Lrpc2MsgAddInt32(msg, value);
    }
    for (const char* text : {user.c_str(), "/dev/pts/9", "", "", "N/A", "xterm"}) Lrpc2MsgAddString(msg, text);
    Lrpc2MsgAddBool(msg, false);
    Lrpc2MsgAddString(msg, "");
    Lrpc2MsgAddString(msg, "");
    Lrpc2MsgAddInt32(msg, 1);
    Lrpc2MsgAddString(msg, "-zandrelcx");
    AddUInt64(msg, 0);
    Lrpc2Message* reply = Exchange(msg);
    if (reply == nullptr) return -1;
    Lrpc2FieldReader r(reply);
    // The reply holds the accepted flag and the status, then the guid and token blobs only when
    // accepted; a rejected start leaves the earlier guid and token as they were.
    const bool ok = r.Bool();
    const int32_t status = r.Int32();
    if (ok) {
        bool present = false;
        guid = r.Blob(&present);
        token = r.Blob(&present);
    }
    Lrpc2MsgFree(reply);
    if (accepted != nullptr) *accepted = ok;
    // -1 whenever the reply's fields could not all be read, even with accepted set.
    return r.ok() ? status : -1;
}

int32_t TestClient::Resume(const std::vector<uint8_t>& sessionGuid, const std::vector<uint8_t>& sessionToken) {
    Lrpc2Message* msg = NewRequest(LRPC2_ID_CX_SESSION_RESUME4);
    Lrpc2MsgAddBlob(msg, sessionGuid.data(), sessionGuid.size());
    Lrpc2MsgAddString(msg, "/dev/pts/9");
    Lrpc2MsgAddInt32(msg, getpid());
    Lrpc2MsgAddBlob(msg, sessionToken.data(), sessionToken.size());
    Lrpc2MsgAddInt32(msg, getpid());
    return StatusOf(msg);
}

int32_t TestClient::Data(int32_t stream, const std::string& bytes, uint64_t sequence) {
    Lrpc2Message* msg = NewRequest(LRPC2_ID_CX_SESSION_DATA2);
    Lrpc2MsgAddInt32(msg, stream);
    Lrpc2MsgAddBlob(msg, bytes.data(), bytes.size());
    // The sequence follows the stream and the bytes, as two 32-bit halves.
    AddUInt64(msg, sequence);
    return StatusOf(msg);
}

int32_t TestClient::Winsize(int32_t columns, int32_t rows, uint64_t sequence) {
    Lrpc2Message* msg = NewRequest(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2);
    for (int32_t value : {columns, rows, 0, 0}) Lrpc2MsgAddInt32(msg, value);
    AddUInt64(msg, sequence);
    return StatusOf(msg);
}

bool TestClient::End() {
    Lrpc2Message* msg = NewRequest(LRPC2_ID_CX_SESSION_END);
    AddUInt64(msg, 0);
    Lrpc2Message* reply = Exchange(msg);
    Lrpc2MsgFree(reply);
    // Only whether a reply came back counts; its fields are not read.
    return reply != nullptr;
}

std::string TestClient::SessionId() const {
    // Empty unless Start stored a 16-byte guid; the string form is the id the tests pass to Cat.
    if (guid.size() != 16) return "";
    zfw::GuidBytes bytes{};
    std::memcpy(bytes.data(), guid.data(), 16);
    return zfw::GuidToString(bytes, zfw::GuidOrder::kGuid);
}

}  // namespace cxdtest
