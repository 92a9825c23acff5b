// The service: one poll loop over the listening socket, the signal pipe and every client, each
// client with its own buffers, so a slow or stalled client never delays the replies to others.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_connection.h"
#include "cxd_config.h"
#include "requests.h"
#include "spool.h"
#include "syslog_queue.h"

namespace cxd {

class Server {
public:
    Server(CxdConfig config, bool foreground);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the spool and the socket; false with a message.
    bool Setup(std::string* error);
    // Serves until SIGTERM (or SIGINT); then answers what it has, syncs every record and
    // returns the exit status.
    int Run();

private:
    struct Client {
        int fd = -1;
        std::unique_ptr<ClientConnection> connection;
        int64_t waitingSinceMs = 0;  // since accept (handshake) or since a reply began to wait
    };
    void Accept();
    void CloseClient(int fd, const char* why);
    // After ReadFrom or WriteTo said to close: a client that left in mid-request is logged.
    void CloseAfterFailedTransfer(int fd);
    // Reads what the socket has; false when the client is to be closed.
    bool ReadFrom(Client& client);
    // Sends pending output; false when the client is to be closed.
    bool WriteTo(Client& client);
    void CheckTimeouts(int64_t now);
    void Reload();
    void Drain();
    void ApplyConfig();

    CxdConfig config_;
    bool foreground_;
    SyslogQueue logQueue_;
    std::unique_ptr<SyslogQueue> forwardQueue_;
    Spool spool_;
    std::unique_ptr<Requests> requests_;
    int listenFd_ = -1;
    std::map<int, Client> clients_;
    std::map<uid_t, int> perUid_;
    uint64_t nextSerial_ = 1;
    uint64_t refusedByLimit_ = 0;
    int64_t lastLimitLogMs_ = -1;
    int64_t lastSyncMs_ = 0;
    // A client is about to send in this round: a new connection its word, or a client whose
    // last request's reply went out the next request of its start.
    bool inputExpectedSoon_ = false;
};

}  // namespace cxd
