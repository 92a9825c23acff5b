// Answers to the clients' requests: sessions (start, resume, data, window size, process id,
// end), the password, runlevel and policy queries, and client-log records.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "cxd_config.h"
#include "lrpc2/lrpc2_server.h"

struct Lrpc2Message;

namespace cxd {

class Spool;
struct Session;
class SyslogQueue;

// A connected client as the kernel identified it.
struct ClientInfo {
    uint64_t serial = 0;  // unique over cxd's life, from 1
    Lrpc2PeerCredentials peer{};
    std::string peerUser;   // the peer uid's name, or "#uid" when it has none
    std::string sessionId;  // the session this connection may add to; "" none
};

// Status of a request cxd refuses (no session of the client's own, a wrong continuation token,
// a resume from another user, a session already ended).
constexpr int32_t kStatusRefused = 4;

class Requests {
public:
    // `forward`: null, or the queue that carries every record to syslog as JSON.
    Requests(Spool& spool, const CxdConfig& config, SyslogQueue* forward);

    void SetConfig(const CxdConfig& config) { config_ = config; }
    void SetForward(SyslogQueue* forward) { forward_ = forward; }
    // Where client-log records go besides the spool (syslog, facility auth); null: nowhere.
    void SetLogQueue(SyslogQueue* queue) { syslogQueue_ = queue; }

    // The reply to one parsed request, or null when the connection is to be closed (the reason
    // is logged).
    Lrpc2Message* Answer(ClientInfo& client, Lrpc2Message* request);
    // The connection went away: it no longer owns its session.
    void Disconnected(ClientInfo& client);
    // Syncs the records written since the last sync.
    void SyncDirty();

private:
    Lrpc2Message* StartSession(ClientInfo& client, Lrpc2Message* request);
    Lrpc2Message* ResumeSession(ClientInfo& client, Lrpc2Message* request);
    Lrpc2Message* SessionData(ClientInfo& client, Lrpc2Message* request);
    Lrpc2Message* WindowSize(ClientInfo& client, Lrpc2Message* request);
    Lrpc2Message* Pgid(ClientInfo& client, Lrpc2Message* request);
    Lrpc2Message* EndSession(ClientInfo& client, Lrpc2Message* request);
    Lrpc2Message* PasswdData(uint16_t id, Lrpc2Message* request);
    Lrpc2Message* ClientLog(ClientInfo& client, Lrpc2Message* request);
    // The client's own open session, or null (logged as a refusal of `what`).
    Session* OwnSession(ClientInfo& client, const char* what);
    // Closes the record of the session the client owns, if any, and forgets it.
    void ReleaseOwnSession(ClientInfo& client);
    // Whether a numbered message was recorded before (and is to be dropped).
    bool AlreadyRecorded(const Session& session, uint64_t sequence, const char* what);
    void Forward(const ClientInfo& client, const std::string& session, const std::string& event,
                 const std::string& fields);

    Spool& spool_;
    CxdConfig config_;
    SyslogQueue* forward_;
    SyslogQueue* syslogQueue_ = nullptr;
};

}  // namespace cxd
