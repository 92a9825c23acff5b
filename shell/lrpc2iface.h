// The typed requests the shell sends to the audit daemon. Each operation is one complete round
// trip; every failure is thrown as LRPC2Exception and reconnecting is left to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zfw/exception.h"

struct Lrpc2Connection;
struct Lrpc2Message;
struct Lrpc2MessageTable;
struct Properties2Handle;

// Stream codes of SendSessionData.
enum SessionDataStream : int32_t {
    SESSION_DATA_OUTPUT = 0,
    SESSION_DATA_INPUT = 1,
    SESSION_DATA_ERROR = 2,
};

// What the session-start request says about where the session comes from.
struct SessionStartInfo {
    int32_t unixSessionId = 0;         // sent as shell pid and as process group
    std::string userName;
    std::string parentTty;             // terminal of the parent side
    std::string loginRecordTty;        // the child's terminal, or empty
    std::string remoteAddress;         // empty when unknown
    std::string remoteHost;            // empty when unknown
    std::vector<std::string> args;     // the argument vector; the first one is not sent
    Properties2Handle* props = nullptr;  // answers "cxsh.parent.gui.list"; null: its default
};

class LRPC2Iface {
public:
    // Reads "lrpc2.timeout" (default 30) from the configuration file.
    LRPC2Iface();
    ~LRPC2Iface();
    LRPC2Iface(const LRPC2Iface&) = delete;
    LRPC2Iface& operator=(const LRPC2Iface&) = delete;

    // Connects to the configured daemon socket; a handshake time-out of 0 means the request
    // time-out. False on failure, with the timed-out flag telling whether it was a time-out.
    bool Connect(int32_t handshakeTimeout);
    // Connects to the given socket path (the building block of Connect).
    bool ConnectTo(const char* socketPath, uint32_t connectTimeout, uint32_t handshakeTimeout);
    void Disconnect();
    bool IsConnected() const { return connection_ != nullptr; }
    bool TimedOut() const { return timedOut_; }
    void ClearTimedOut() { timedOut_ = false; }

    // Exchanges a completed request, which it releases; a time-out of 0 means the request
    // time-out. Returns the reply, which the caller releases with Lrpc2MsgFree.
    Lrpc2Message* Send(Lrpc2Message* request, int32_t timeout);

    // True when the daemon accepted the session; *status gets the daemon's status either way.
    // The inherited session id is taken from the parent process and the environment.
    bool StartSession(const SessionStartInfo& info, int32_t* status);
    int32_t ResumeSession(int32_t unixSessionId);
    // Without a sequence number the message takes the next one. A message sent again (after a
    // lost reply or a refusal) passes the number it was first given, so the daemon can tell it
    // from a new one and keep it once.
    int32_t SendSessionData(int32_t stream, const void* data, size_t length);
    int32_t SendSessionData(int32_t stream, const void* data, size_t length, uint64_t sequence);
    int32_t SendWindowSizeChange(int32_t columns, int32_t rows, int32_t xPixels, int32_t yPixels);
    int32_t SendWindowSizeChange(int32_t columns, int32_t rows, int32_t xPixels, int32_t yPixels,
                                 uint64_t sequence);
    // Gives out the next sequence number for a data or window-size message.
    uint64_t TakeSequenceNumber() { return sequence_++; }
    void SendSessionPgid(int32_t pid);
    void Ping();
    void EndSession();
    int32_t GetAuditLevel(const char* userName);
    bool IsUserAlwaysPermittedLogin(const char* userName);

    // The session GUID as 36-character text in GUID order; null before a session has a GUID.
    const char* GetSessionId();
    bool SessionStarted() const { return sessionStarted_; }
    uint64_t NextSequenceNumber() const { return sequence_; }
    int32_t RequestTimeout() const { return requestTimeout_; }

private:
    Lrpc2Message* NewRequest(uint32_t id);
    // Completes and sends the request, returning the reply.
    Lrpc2Message* Exchange(Lrpc2Message* request);
    // Sends a request whose only reply field is an int32 status.
    int32_t ExchangeForStatus(Lrpc2Message* request);
    void ExchangeAndDiscard(Lrpc2Message* request);
    std::string StoredGuidText() const;

    bool timedOut_ = false;
    const Lrpc2MessageTable* table_;
    Lrpc2Connection* connection_ = nullptr;
    std::vector<uint8_t> sessionGuid_;
    int32_t requestTimeout_ = 30;
    uint64_t sequence_ = 1;
    std::vector<uint8_t> continuationToken_;
    uint32_t guidWords_[4] = {0, 0, 0, 0};
    std::string sessionIdText_;
    bool sessionStarted_ = false;
};
