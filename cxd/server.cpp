/*
 * Runs cxd's single-threaded event loop over a Unix socket. Setup opens the spool, builds the
 * Requests object, installs signal handlers that write into a self-pipe, and starts listening. Run
 * polls the signal pipe, the listening socket and every client. It then moves bytes through each
 * client's ClientConnection, accepts new clients under a per-uid limit, closes clients whose
 * replies or handshakes stall, and syncs dirty records at the configured interval. On a stop
 * signal, Drain answers what has arrived, sends replies for a short while, and closes every
 * record.
 */
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "daemon_log.h"
#include "lrpc2/lrpc2_io.h"
#include "lrpc2/lrpc2_server.h"

namespace cxd {
namespace {

// Signal handlers can do little safely, so OnSignal writes the signal number as one byte here and
// Run acts on it from the loop.
int gSignalPipe[2] = {-1, -1};
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kDrainMs = 2000;
constexpr int64_t kLimitLogEveryMs = 10000;
// A client's requests before its session's data follow one another closely (handshake, ping,
// queries): after answering one, or accepting a client, look this long for what comes next
// before sleeping, since waking again costs far more on a virtual machine whose processor
// went idle.
constexpr int kNextRequestLookMicroseconds = 100;

void OnSignal(int signal) {
    // errno is restored because the handler can interrupt code that is about to read it. A failed
    // write, for example when the non-blocking pipe is full, is ignored.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (write(gSignalPipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

// A monotonic clock, so timeouts and intervals are not affected by changes to the wall clock.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A uid without a passwd entry, or one whose lookup fails, is named "#" followed by the number,
// e.g. "#1000".
std::string UserName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "#" + std::to_string(uid);
}

}  // namespace

Server::Server(CxdConfig config, bool foreground)
    : config_(std::move(config)), foreground_(foreground), logQueue_(10000) {}

// Clients go first so their connections give up their sessions before the listening socket and the
// log queues stop.
Server::~Server() {
    clients_.clear();
    if (listenFd_ >= 0) close(listenFd_);
    if (forwardQueue_) forwardQueue_->Stop();
    logQueue_.Stop();
}

bool Server::Setup(std::string* error) {
    openlog("cxd", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    SetLogSink(&logQueue_, foreground_, config_.logLevel);
    // Every client holds a descriptor: take as many as the system lets us.
    struct rlimit files {};
    // Only the soft limit is raised, up to the hard limit, and a failed setrlimit leaves the old
    // limit in place.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (!spool_.Open(config_.spoolDir, error)) return false;
    // Requests holds the spool by reference, so the spool must be open first. The forward queue is
    // set by ApplyConfig right after.
    requests_ = std::make_unique<Requests>(spool_, config_, nullptr);
    requests_->SetLogQueue(&logQueue_);
    ApplyConfig();
    // The pipe must exist before the handlers are installed, since OnSignal writes to its write
    // end.
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
    // Ignoring SIGPIPE makes a send to a peer that has gone return an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);
    // Mode 0666 lets any local user connect, and who they are comes from the peer credentials
    // taken at accept.
    const int rc = Lrpc2Listen(config_.socketPath.c_str(), 0666, SOMAXCONN, true, &listenFd_);
    if (rc != 0) {
        *error = "cannot listen on " + config_.socketPath + ": " + std::strerror(errno);
        return false;
    }
    Log(kInfo, "listening on %s, spool %s (%llu bytes held, minimum free %llu MiB, maximum %llu MiB)",
        config_.socketPath.c_str(), config_.spoolDir.c_str(), static_cast<unsigned long long>(spool_.UsedBytes()),
        static_cast<unsigned long long>(config_.minFreeMiB), static_cast<unsigned long long>(config_.maxSizeMiB));
    return true;
}

void Server::ApplyConfig() {
    SetLogThreshold(config_.logLevel);
    spool_.SetLimits(config_.minFreeMiB, config_.maxSizeMiB);
    requests_->SetConfig(config_);
    // The forward queue is created once and then kept. Turning forwarding off only stops Requests
    // from using it, and a later reload can turn it back on with a new capacity.
    if (config_.forwardSyslog && !forwardQueue_) {
        forwardQueue_ = std::make_unique<SyslogQueue>(static_cast<size_t>(config_.forwardQueue));
    }
    if (forwardQueue_) forwardQueue_->SetCapacity(static_cast<size_t>(config_.forwardQueue));
    requests_->SetForward(config_.forwardSyslog ? forwardQueue_.get() : nullptr);
}

void Server::Reload() {
    std::string warnings;
    CxdConfig fresh = LoadCxdConfig(&warnings);
    if (!warnings.empty()) Log(kWarning, "configuration: %s", warnings.c_str());
    // The spool and socket stay those opened at start, and every other setting applies right away.
    if (fresh.spoolDir != config_.spoolDir || fresh.socketPath != config_.socketPath) {
        Log(kWarning, "a new spool directory or socket takes effect when cxd is restarted");
        fresh.spoolDir = config_.spoolDir;
        fresh.socketPath = config_.socketPath;
    }
    config_ = fresh;
    ApplyConfig();
    Log(kInfo, "configuration reloaded");
}

void Server::Accept() {
    // The listening socket is non-blocking, so this accepts until EAGAIN, taking every waiting
    // client in one round.
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) Log(kError, "accept: %s", std::strerror(errno));
            return;
        }
        ClientInfo info;
        if (Lrpc2GetPeerCredentials(fd, &info.peer) != 0) {
            Log(kWarning, "a client whose credentials the kernel does not give; closing it");
            close(fd);
            continue;
        }
        // A uid seen for the first time starts at 0. The reference lets the increment below update
        // the map directly.
        int& count = perUid_[info.peer.uid];
        if (count >= config_.connectionsPerUid) {
            ++refusedByLimit_;
            const int64_t now = NowMs();
            // A negative last time counts as never logged. After that at most one warning is
            // logged every 10 seconds, while the count keeps growing.
            if (lastLimitLogMs_ < 0 || now - lastLimitLogMs_ >= kLimitLogEveryMs) {
                Log(kWarning,
                    "uid %u holds %d connections, the limit (cxd.connections.per.uid); refusing pid %d "
                    "(%llu refused so far)",
                    static_cast<unsigned>(info.peer.uid), count, static_cast<int>(info.peer.pid),
                    static_cast<unsigned long long>(refusedByLimit_));
                lastLimitLogMs_ = now;
            }
            close(fd);
            continue;
        }
        ++count;
        info.serial = nextSerial_++;
        info.peerUser = UserName(info.peer.uid);
        Client& client = clients_[fd];
        client.fd = fd;
        client.connection = std::make_unique<ClientConnection>(*requests_, std::move(info));
        client.waitingSinceMs = NowMs();
        // The client sends its word with its connect: answer it now rather than a round later.
        if (!ReadFrom(client)) {
            CloseAfterFailedTransfer(fd);
        } else if (!client.connection->Handshaken()) {
            inputExpectedSoon_ = true;
        }
    }
}

void Server::CloseClient(int fd, const char* why) {
    auto found = clients_.find(fd);
    if (found == clients_.end()) return;
    const ClientInfo& info = found->second.connection->Info();
    if (why != nullptr) {
        Log(kWarning, "connection %llu (uid %u pid %d) closed: %s", static_cast<unsigned long long>(info.serial),
            static_cast<unsigned>(info.peer.uid), static_cast<int>(info.peer.pid), why);
    }
    // The uid's entry is dropped at zero so the map holds only uids that have connections.
    if (--perUid_[info.peer.uid] <= 0) perUid_.erase(info.peer.uid);
    clients_.erase(found);  // the connection gives up its session first
    close(fd);
}

void Server::CloseAfterFailedTransfer(int fd) {
    // A client that vanished between requests is closed silently, and one that left a request half
    // sent is logged.
    const bool partial = clients_[fd].connection->PartialInput();
    CloseClient(fd, partial ? "the client went away in the middle of a request" : nullptr);
}

bool Server::ReadFrom(Client& client) {
    uint8_t buffer[kReadChunk];
    const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // A zero-byte read is end of file and closes the client. EAGAIN and EINTR keep it, and any
    // other error closes it.
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // The waiting time restarts only when a reply newly becomes pending, so the reply timeout
    // counts from the first moment a reply waits.
    const bool waited = client.connection->ReplyPending();
    if (!client.connection->Feed(buffer, static_cast<size_t>(n))) return false;
    if (!waited && client.connection->ReplyPending()) client.waitingSinceMs = NowMs();
    return WriteTo(client);
}

// Sends until the reply is gone or the socket would block. After each finished reply the next
// buffered request is processed, which may queue another reply for the same loop.
bool Server::WriteTo(Client& client) {
    while (client.connection->ReplyPending()) {
        const std::string& out = client.connection->Output();
        const ssize_t n = send(client.fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        client.connection->Sent(static_cast<size_t>(n));
        if (client.connection->ReplyPending()) continue;
        if (client.connection->NextRequestSoon()) inputExpectedSoon_ = true;
        // The reply has gone: answer what else the client has sent meanwhile.
        if (!client.connection->Process()) return false;
        client.waitingSinceMs = NowMs();
    }
    return true;
}

void Server::CheckTimeouts(int64_t now) {
    // The timeout is configured in seconds, e.g. 30 gives a 30000 ms limit.
    const int64_t limit = static_cast<int64_t>(config_.replyTimeout) * 1000;
    std::vector<int> expired;
    // Expired clients are collected first, because CloseClient erases from clients_ and would
    // break this iteration.
    for (auto& [fd, client] : clients_) {
        const bool waiting = !client.connection->Handshaken() || client.connection->ReplyPending();
        if (waiting && now - client.waitingSinceMs > limit) expired.push_back(fd);
    }
    for (int fd : expired) {
        CloseClient(fd, clients_[fd].connection->Handshaken() ? "the client left its reply unread past cxd.reply.timeout"
                                                              : "no handshake within cxd.reply.timeout");
    }
}

int Server::Run() {
    bool stopping = false;
    std::vector<pollfd> polls;
    lastSyncMs_ = NowMs();
    while (!stopping) {
        polls.clear();
        polls.push_back({gSignalPipe[0], POLLIN, 0});
        polls.push_back({listenFd_, POLLIN, 0});
        // A client with a reply pending is polled only for writing, so nothing more is read from
        // it until that reply has gone.
        for (auto& [fd, client] : clients_) {
            polls.push_back({fd, static_cast<short>(client.connection->ReplyPending() ? POLLOUT : POLLIN), 0});
        }
        // The short look is used only for the round right after a reply or an accept that expects
        // more input, and the flag is reset each round.
        const int look = inputExpectedSoon_ ? kNextRequestLookMicroseconds : 0;
        inputExpectedSoon_ = false;
        if (Lrpc2PollLookingFirst(polls.data(), polls.size(), look, 1000) < 0 && errno != EINTR) {
            Log(kError, "poll: %s", std::strerror(errno));
            return 1;
        }
        if (polls[0].revents & POLLIN) {
            unsigned char signals[16];
            const ssize_t n = read(gSignalPipe[0], signals, sizeof signals);
            for (ssize_t i = 0; i < n; ++i) {
                // SIGHUP reloads the configuration, and any other signal received, SIGTERM or
                // SIGINT, stops the loop after this round.
                if (signals[i] == SIGHUP) Reload();
                else stopping = true;
            }
        }
        // Index 0 is the signal pipe and index 1 the listening socket, so clients start at 2. A
        // client closed earlier this round is no longer found and is skipped.
        for (size_t i = 2; i < polls.size(); ++i) {
            if (polls[i].revents == 0) continue;
            auto found = clients_.find(polls[i].fd);
            if (found == clients_.end()) continue;
            Client& client = found->second;
            bool keep = true;
            if (polls[i].revents & POLLOUT) keep = WriteTo(client);
            if (keep && (polls[i].revents & (POLLIN | POLLHUP | POLLERR))) keep = ReadFrom(client);
            if (!keep) CloseAfterFailedTransfer(polls[i].fd);
        }
        // Accepting after the client pass keeps new descriptors, possibly reusing a number just
        // closed, from being matched against this round's poll results.
        if (polls[1].revents & POLLIN) Accept();
        const int64_t now = NowMs();
        CheckTimeouts(now);
        if (now - lastSyncMs_ >= static_cast<int64_t>(config_.syncInterval) * 1000) {
            requests_->SyncDirty();
            lastSyncMs_ = now;
        }
    }
    Drain();
    return 0;
}

// Stop taking clients, answer the requests already received, send the replies for a short
// while, then sync and close every record (open sessions stay resumable by their clients).
void Server::Drain() {
    Log(kInfo, "stopping: answering what has arrived and syncing the records");
    close(listenFd_);
    listenFd_ = -1;
    std::vector<int> closing;
    for (auto& [fd, client] : clients_) {
        // Requests already in the socket are read and answered once. Clients whose read fails are
        // collected and then closed, outside the loop over clients_.
        if (!ReadFrom(client)) closing.push_back(fd);
    }
    for (int fd : closing) CloseClient(fd, nullptr);
    const int64_t until = NowMs() + kDrainMs;
    for (;;) {
        std::vector<pollfd> polls;
        for (auto& [fd, client] : clients_) {
            if (client.connection->ReplyPending()) polls.push_back({fd, POLLOUT, 0});
        }
        const int64_t left = until - NowMs();
        if (polls.empty() || left <= 0) break;
        // A timeout or interrupted poll goes round again, where the time left is checked and ends
        // the loop.
        if (poll(polls.data(), polls.size(), static_cast<int>(left)) <= 0) continue;
        for (const pollfd& p : polls) {
            if (p.revents != 0 && !WriteTo(clients_[p.fd])) CloseClient(p.fd, nullptr);
        }
    }
    while (!clients_.empty()) CloseClient(clients_.begin()->first, nullptr);
    // Records of sessions with no connection left are closed as well, and the sessions stay
    // resumable after a restart.
    for (Session* session : spool_.Sessions()) spool_.Close(*session);
    Log(kInfo, "stopped");
}

}  // namespace cxd
