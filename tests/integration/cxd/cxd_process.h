// The real cxd for a test, serving at "/var/zandrelcx/audit" inside the test's sandbox, and a
// plain LRPC2 client that speaks to it as the shell would (or as a hostile client might).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hex_text.h"

#include "sandbox.h"

struct Lrpc2Connection;
struct Lrpc2Message;

namespace cxdtest {

constexpr char kSocket[] = "/var/zandrelcx/audit";
constexpr char kSpool[] = "/var/zandrelcx/spool";

class CxdProcess {
public:
    explicit CxdProcess(zcxtest::Sandbox& box) : box_(box) {}
    ~CxdProcess();
    // Starts "cxd --foreground" and waits until it accepts connections.
    bool Start();
    // SIGTERM and wait; the exit status.
    int Stop();
    // SIGKILL and wait.
    void Kill();
    void Signal(int signal);
    pid_t Pid() const { return pid_; }
    // What cxd wrote to standard error (its log) so far.
    std::string LogText() const;
    // Waits until the log holds `text`.
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const;

private:
    zcxtest::Sandbox& box_;
    pid_t pid_ = -1;
    int starts_ = 0;
    std::string logPath_;
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs "cxd ARGS..." as root to its end.
CommandResult RunCxd(const std::vector<std::string>& args);

// Paths of the session records in the spool, sorted.
std::vector<std::string> RecordFiles();
// The session id of a record path.
std::string IdOf(const std::string& recordPath);

// Runs `body` in a child process with the identity of `user` and returns its exit code; what
// the body writes to `out` comes back in *output.
int RunAs(const zcxtest::TestUser& user, const std::function<int(int out)>& body, std::string* output = nullptr);

// A client of cxd on one connection. Every call is one request and its reply; a call that
// fails at the transport answers -1 (or false).
class TestClient {
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connect();
    void Close();
    // Session start claiming `user`; the status, or -1. On acceptance guid and token are kept.
    int32_t Start(const std::string& user, bool* accepted = nullptr);
    int32_t Resume(const std::vector<uint8_t>& guid, const std::vector<uint8_t>& token);
    int32_t Data(int32_t stream, const std::string& bytes, uint64_t sequence);
    int32_t Winsize(int32_t columns, int32_t rows, uint64_t sequence);
    bool End();
    // Sends a completed request and returns the reply (caller frees), or null.
    Lrpc2Message* Exchange(Lrpc2Message* request);

    std::vector<uint8_t> guid;
    std::vector<uint8_t> token;
    std::string SessionId() const;

private:
    int32_t StatusOf(Lrpc2Message* request);
    Lrpc2Connection* connection_ = nullptr;
};

// Raw bytes to a fresh connection (no handshake of its own); the fd, or -1.
int RawConnect();

using zcxtest::Hex;

}  // namespace cxdtest
