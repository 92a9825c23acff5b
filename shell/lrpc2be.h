// The audit backend that streams a session to the audit daemon: small write buffers, input cut at
// carriage returns, reconnecting with a configurable retry count and wait, resuming the daemon-side
// session, and the policy for a daemon that stays away (go on unaudited, hold the user, or end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cxsh_backend.h"
#include "lrpc2iface.h"

// Where the backend finds the daemon and the administrator's marker files. The program always
// uses the defaults; tests point them at private files.
struct BackendPaths {
    std::string socket;  // empty: "/var/zandrelcx/" followed by "cxd.socket" (default "audit")
    std::string contWithoutCxdMarker = "/var/CorvixSessionContWithoutCxd";
    std::string noAutoStartMarker = "/var/zandrelcx/noautostart";
};

// Results of Reconnect.
enum ReconnectResult : int { RECONNECT_OK = 0, RECONNECT_FAILED = 1, RECONNECT_TIMED_OUT = 2 };

class LRPC2Backend : public CxshBackend {
public:
    static constexpr size_t kBufferSize = 256;

    // Tries one connection to the daemon; no session is started yet.
    LRPC2Backend();
    explicit LRPC2Backend(BackendPaths paths);
    // Closes the connection without ending the daemon-side session.
    ~LRPC2Backend() override;
    LRPC2Backend(const LRPC2Backend&) = delete;
    LRPC2Backend& operator=(const LRPC2Backend&) = delete;

    int Open(int32_t unixSessionId, const char* parentTty, const char* loginRecordTty,
             const char* programName, int argc, char** argv, char** envp) override;
    int Send(int32_t streamId, const void* data, size_t length) override;
    int Ping() override;
    int Close() override;
    int Flush() override;
    bool HasBufferedData() override;
    int32_t GetAuditLevel(const char* userName) override;
    bool IsUserAlwaysPermittedLogin(const char* userName) override;
    const char* GetSessionId() override;

    // Connects when disconnected (resuming a started session); true when connected afterwards.
    bool EnsureConnected();
    // One attempt, or "cxsh.reconnect.cxd.retry.count" attempts "cxsh.reconnect.cxd.wait.time"
    // seconds apart.
    int Reconnect(bool withRetries);

    bool Connected() const { return connected_; }
    bool Buffering() const { return buffering_; }
    size_t PendingInput() const { return inputCount_; }
    size_t PendingOutput() const { return outputCount_; }

private:
    bool ConnectOnce();
    void Drop();  // forgets the connection
    int SendWindowSize(const void* data, size_t length);
    int SendPgid(int32_t pid);
    void ReconnectAfterTimeOut();
    template <typename Attempt, typename Retry>
    int SendWithOneReconnect(const char* what, Attempt attempt, Retry retry);
    int SendBuffered(int32_t streamId, const uint8_t* data, size_t length);
    int SendPendingInput();
    int SendPendingOutput();
    int SendDirect(int32_t code, const uint8_t* data, size_t length);
    int SendData(int32_t code, const uint8_t* data, size_t length);
    bool MayGoOnWithoutDaemon();
    void ShowOutageText();

    BackendPaths paths_;
    LRPC2Iface iface_;
    bool connected_ = false;
    bool loudLoss_ = true;
    bool loudNoCommunication_ = true;
    int32_t unixSessionId_ = 0;
    bool buffering_ = false;
    uint8_t input_[kBufferSize] = {};
    uint8_t output_[kBufferSize] = {};
    size_t inputCount_ = 0;
    size_t outputCount_ = 0;
    char** envp_ = nullptr;
    bool sessionOpen_ = false;  // Open started a session that Close must end
};
