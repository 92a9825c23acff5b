// One client's side of the conversation, without the socket: the bytes it sent are fed in, the
// handshake is answered, whole frames are cut out and answered one at a time, and the replies
// wait in an output buffer until the socket takes them. A client that does not read its replies
// is not read from either, so what it can make cxd hold is bounded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "requests.h"

namespace cxd {

// Largest frame cxd accepts from a client (the shell's largest is a few kilobytes).
constexpr uint32_t kMaxRequestFrame = 1024 * 1024;

class ClientConnection {
public:
    ClientConnection(Requests& requests, ClientInfo info) : requests_(requests), info_(std::move(info)) {}
    ~ClientConnection() { requests_.Disconnected(info_); }
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Takes received bytes and answers what they complete. False when the connection must be
    // closed (the reason is logged).
    bool Feed(const uint8_t* bytes, size_t length);
    // Answers frames already received while no reply is waiting. False as for Feed.
    bool Process();

    bool Handshaken() const { return handshaken_; }
    // The client's last request was one that another follows closely: the handshake, a ping, a
    // query or a session start, but not the session's data.
    bool NextRequestSoon() const { return nextSoon_; }
    bool ReplyPending() const { return !out_.empty(); }
    // Bytes of a request that has not arrived whole.
    bool PartialInput() const { return !in_.empty(); }
    // Bytes waiting to be sent, and how many of them the socket took.
    const std::string& Output() const { return out_; }
    void Sent(size_t count) { out_.erase(0, count); }
    ClientInfo& Info() { return info_; }

private:
    bool Refuse(const char* why);
    Requests& requests_;
    ClientInfo info_;
    bool handshaken_ = false;
    bool nextSoon_ = false;
    std::vector<uint8_t> in_;
    std::string out_;
};

}  // namespace cxd
