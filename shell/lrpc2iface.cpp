/*
 * Implements the shell's client for the daemon's lrpc2 socket. Each typed request is built with
 * NewRequest and filled field by field through CODEC, which turns any nonzero codec status into an
 * LRPC2Exception. The request then goes to Exchange, which completes it and hands it to Send for
 * the round trip over connection_. Requests and replies are held in Lrpc2MessagePtr owners and
 * passed on with release(). StartSession stores the GUID and continuation token from the daemon's
 * reply; ResumeSession needs that token, and GetSessionId formats the GUID as text on first use.
 * Data and window-size messages carry a sequence number taken from sequence_.
 */
#include "lrpc2iface.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fresh_config.h"
#include "lrpc2/client_context.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2_message_ptr.h"
#include "props/properties2.h"
#include "session_id.h"
#include "zfw/guid.h"

namespace {

// Request time-out used when "lrpc2.timeout" is absent or negative; Connect also uses it as the
// handshake time-out when given 0.
constexpr int32_t kDefaultRequestTimeout = 30;
// Connect time-out used when "lrpc.connect.timeout" is absent.
constexpr unsigned kDefaultConnectTimeout = 5;
// Reserve passed to Lrpc2MsgCreate for every new request, sized to the lrpc2 frame header.
constexpr uint32_t kReserve = LRPC2_FRAME_HEADER_SIZE;
// Length of a binary GUID; a shorter stored GUID has no text form.
constexpr size_t kGuidSize = 16;

// Zero passes through; any other status throws with the caller's file and line, and a null error
// text is reported as "unknown".
void CheckCodec(int code, const char* file, int line) {
    if (code != 0) {
        const char* text = Lrpc2MsgErrorText(code);
        throw LRPC2Exception(file, line,
                             zfw::formatMessage("LRPC2 Message error: %s", text ? text : "unknown"));
    }
}
// The macro passes the call site's file and line, so the exception points there rather than at
// CheckCodec.
#define CODEC(expr) CheckCodec((expr), __FILE__, __LINE__)

// High word first: 0x0000000100000002 goes out as the uint32 fields 1 then 2.
void AddUInt64(Lrpc2Message* msg, uint64_t value) {
    CODEC(Lrpc2MsgAddUInt32(msg, static_cast<uint32_t>(value >> 32)));
    CODEC(Lrpc2MsgAddUInt32(msg, static_cast<uint32_t>(value & 0xffffffffu)));
}

// Reads a blob field; present is false for a null blob.
std::vector<uint8_t> GetBlob(Lrpc2Message* msg, bool* present) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    // A decode failure throws here, before anything is copied or freed.
    CODEC(Lrpc2MsgGetBlob(msg, &data, &length));
    *present = data != nullptr;
    // For a null blob the range is empty whatever length says; the bytes are copied before the
    // codec's buffer is freed on the next line.
    std::vector<uint8_t> blob(data, data + (data ? length : 0));
    Lrpc2MsgFreeBlob(data, length, Lrpc2MsgIsSensitive(msg));
    return blob;
}

}  // namespace

// The message table is fetched once and used for every connection and request this object makes.
LRPC2Iface::LRPC2Iface() : table_(Lrpc2GetMessageTable()) {
    FreshConfig config;
    requestTimeout_ = getInt(config.props, "lrpc2.timeout", kDefaultRequestTimeout, nullptr);
    // A negative time-out would turn into an almost endless unsigned wait.
    if (requestTimeout_ < 0) requestTimeout_ = kDefaultRequestTimeout;
}

// Disconnect also runs when no connection was ever made, with connection_ still null.
LRPC2Iface::~LRPC2Iface() { Disconnect(); }

bool LRPC2Iface::Connect(int32_t handshakeTimeout) {
    FreshConfig config;
    // The socket path is CX_SOCKET_DIR joined with the "cxd.socket" name or its default.
    const std::string path = std::string(CX_SOCKET_DIR) + "/" +
                             getPropertyWithDefault(config.props, "cxd.socket",
                                                    CX_DEFAULT_SOCKET_NAME, nullptr);
    const unsigned connectTimeout =
        getUInt(config.props, "lrpc.connect.timeout", kDefaultConnectTimeout, nullptr);
    // Zero or below falls back to requestTimeout_, which the constructor keeps non-negative, so
    // the cast below does not wrap.
    const int32_t handshake = handshakeTimeout > 0 ? handshakeTimeout : requestTimeout_;
    return ConnectTo(path.c_str(), connectTimeout, static_cast<uint32_t>(handshake));
}

bool LRPC2Iface::ConnectTo(const char* socketPath, uint32_t connectTimeout,
                           uint32_t handshakeTimeout) {
    // The earlier connection is closed first, so a reconnect replaces it.
    Disconnect();
    int code = 0;
    connection_ = Lrpc2Connect(socketPath, table_, connectTimeout, handshakeTimeout, &code);
    // Every attempt rewrites timedOut_: true only when the connect fails with LRPC2_TIMEOUT, false
    // on success or any other failure.
    timedOut_ = connection_ == nullptr && code == LRPC2_TIMEOUT;
    return connection_ != nullptr;
}

void LRPC2Iface::Disconnect() {
    // connection_ is reset so IsConnected reports false afterwards.
    Lrpc2Close(connection_);
    connection_ = nullptr;
}

Lrpc2Message* LRPC2Iface::Send(Lrpc2Message* request, int32_t timeout) {
    // Ownership is taken before the not-connected check, so the request is released on that throw
    // as well.
    Lrpc2MessagePtr owned(request);
    if (connection_ == nullptr) {
        throw LRPC2Exception(__FILE__, __LINE__, "Can't send an lrpc2 message yet, not connected");
    }
    // Same rule as Connect: zero or below means requestTimeout_.
    const int32_t effective = timeout > 0 ? timeout : requestTimeout_;
    int code = 0;
    Lrpc2Message* reply =
        Lrpc2Exchange(connection_, request, static_cast<uint32_t>(effective), &code);
    if (reply == nullptr) {
        // Send only ever sets the flag; it is cleared by ClearTimedOut or the next ConnectTo.
        if (code == LRPC2_TIMEOUT) timedOut_ = true;
        const char* text = Lrpc2ErrorText(code);
        throw LRPC2Exception(__FILE__, __LINE__,
                             zfw::formatMessage("Unable to send lrpc2 message: %d (%s)", code,
                                                text ? text : "unknown"));
    }
    return reply;
}

Lrpc2Message* LRPC2Iface::NewRequest(uint32_t id) {
    int code = 0;
    Lrpc2Message* msg = Lrpc2MsgCreate(id, table_, kReserve, &code);
    // A null message with a zero code still throws, as LRPC2_MSG_INVALID, so callers never receive
    // a null request.
    if (msg == nullptr) CODEC(code != 0 ? code : LRPC2_MSG_INVALID);
    return msg;
}

Lrpc2Message* LRPC2Iface::Exchange(Lrpc2Message* request) {
    Lrpc2MessagePtr owned(request);
    // Completion must precede sending; if it fails, owned still holds the request.
    CODEC(Lrpc2MsgComplete(request));
    return Send(owned.release(), 0);
}

int32_t LRPC2Iface::ExchangeForStatus(Lrpc2Message* request) {
    // The reply is released when reply leaves scope, after its status has been read.
    Lrpc2MessagePtr reply(Exchange(request));
    int32_t status = 0;
    CODEC(Lrpc2MsgGetInt32(reply.get(), &status));
    return status;
}

// No reply field is read; only codec and transport failures surface, as exceptions.
void LRPC2Iface::ExchangeAndDiscard(Lrpc2Message* request) { Lrpc2MessagePtr reply(Exchange(request)); }

std::string LRPC2Iface::StoredGuidText() const {
    // Used only in error texts, so a missing or short GUID gives empty text instead of a throw.
    if (sessionGuid_.size() < kGuidSize) return "";
    zfw::GuidBytes guid;
    std::memcpy(guid.data(), sessionGuid_.data(), kGuidSize);
    return zfw::GuidToString(guid, zfw::GuidOrder::kGuid);
}

bool LRPC2Iface::StartSession(const SessionStartInfo& info, int32_t* status) {
    const int32_t pid = getpid();
    const int32_t ppid = getppid();
    // "N/A" is sent only when both address and host are empty; an address without a host sends an
    // empty host.
    const std::string remoteHost =
        info.remoteAddress.empty() && info.remoteHost.empty() ? "N/A" : info.remoteHost;
    const char* term = std::getenv("TERM");
    const std::string inherited = InheritedSessionId(info.props);

    // The fields below, in this order, are the layout of the session-start message.
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_SESSION_START11));
    Lrpc2Message* msg = request.get();
    CODEC(Lrpc2MsgAddInt32(msg, pid));
    CODEC(Lrpc2MsgAddInt32(msg, ppid));
    CODEC(Lrpc2MsgAddInt32(msg, info.unixSessionId));
    CODEC(Lrpc2MsgAddInt32(msg, info.unixSessionId));
    CODEC(Lrpc2MsgAddString(msg, info.userName.c_str()));
    CODEC(Lrpc2MsgAddString(msg, info.parentTty.c_str()));
    CODEC(Lrpc2MsgAddString(msg, info.loginRecordTty.c_str()));
    CODEC(Lrpc2MsgAddString(msg, info.remoteAddress.c_str()));
    CODEC(Lrpc2MsgAddString(msg, remoteHost.c_str()));
    CODEC(Lrpc2MsgAddString(msg, term != nullptr ? term : "unknown"));
    CODEC(Lrpc2MsgAddBool(msg, false));
    CODEC(Lrpc2MsgAddString(msg, inherited.c_str()));
    CODEC(Lrpc2MsgAddString(msg, ""));
    // The count includes args[0], whose value is replaced by a fixed string; with empty args the
    // count is 0 and no strings follow.
    CODEC(Lrpc2MsgAddInt32(msg, static_cast<int32_t>(info.args.size())));
    for (size_t i = 0; i < info.args.size(); ++i) {
        CODEC(Lrpc2MsgAddString(msg, i == 0 ? "-zandrelcx" : info.args[i].c_str()));
    }
    AddUInt64(msg, 0);

    Lrpc2MessagePtr reply(Exchange(request.release()));
    bool accepted = false;
    int32_t replyStatus = 0;
    // Reply layout: accepted flag, status, then, only when accepted, a GUID blob and a token blob.
    CODEC(Lrpc2MsgGetBool(reply.get(), &accepted));
    CODEC(Lrpc2MsgGetInt32(reply.get(), &replyStatus));
    if (status != nullptr) *status = replyStatus;
    if (accepted) {
        bool present = false;
        std::vector<uint8_t> guid = GetBlob(reply.get(), &present);
        // A null GUID blob keeps the earlier GUID; a new one clears the cached text so
        // GetSessionId formats it again.
        if (present) {
            sessionGuid_ = std::move(guid);
            sessionIdText_.clear();
        }
        std::vector<uint8_t> token = GetBlob(reply.get(), &present);
        // A present but empty token is refused here, since ResumeSession refuses to send an empty
        // one.
        if (present && token.empty()) {
            throw LRPC2Exception(
                __FILE__, __LINE__,
                zfw::formatMessage(
                    "Cxd's reply for start session message has zero size body. (Cxsh pid=%d, "
                    "ppid=%d, shellPid=%d, pgid=%d, tty=%s, slaveTty=%s, remoteIp=%s, "
                    "hostname=%s, Identifier=%s)",
                    pid, ppid, info.unixSessionId, info.unixSessionId, info.parentTty.c_str(),
                    info.loginRecordTty.c_str(), info.remoteAddress.c_str(), remoteHost.c_str(),
                    StoredGuidText().c_str()));
        }
        if (present) continuationToken_ = std::move(token);
    }
    // Set whether or not the daemon accepted, once a reply has been decoded.
    sessionStarted_ = true;
    return accepted;
}

int32_t LRPC2Iface::ResumeSession(int32_t unixSessionId) {
    // Without a token from an accepted start this throws before anything is sent.
    if (continuationToken_.empty()) {
        throw LRPC2Exception(
            __FILE__, __LINE__,
            zfw::formatMessage(
                "Cxsh is trying to send an empty continue messsage body to daemon (GUID=%s).",
                StoredGuidText().c_str()));
    }
    // Without a terminal on standard input the tty field goes out empty.
    const char* tty = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_SESSION_RESUME4));
    Lrpc2Message* msg = request.get();
    CODEC(Lrpc2MsgAddBlob(msg, sessionGuid_.data(), sessionGuid_.size()));
    CODEC(Lrpc2MsgAddString(msg, tty != nullptr ? tty : ""));
    CODEC(Lrpc2MsgAddInt32(msg, unixSessionId));
    CODEC(Lrpc2MsgAddBlob(msg, continuationToken_.data(), continuationToken_.size()));
    CODEC(Lrpc2MsgAddInt32(msg, getpid()));
    return ExchangeForStatus(request.release());
}

int32_t LRPC2Iface::SendSessionData(int32_t stream, const void* data, size_t length) {
    // Each call without an explicit number consumes one, so data and window-size messages share
    // one counter that starts at 1.
    return SendSessionData(stream, data, length, TakeSequenceNumber());
}

int32_t LRPC2Iface::SendSessionData(int32_t stream, const void* data, size_t length,
                                    uint64_t sequence) {
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_SESSION_DATA2));
    Lrpc2Message* msg = request.get();
    CODEC(Lrpc2MsgAddInt32(msg, stream));
    // A null data pointer sends an empty blob whatever length says.
    CODEC(Lrpc2MsgAddBlob(msg, data, data != nullptr ? length : 0));
    AddUInt64(msg, sequence);
    return ExchangeForStatus(request.release());
}

int32_t LRPC2Iface::SendWindowSizeChange(int32_t columns, int32_t rows, int32_t xPixels,
                                         int32_t yPixels) {
    return SendWindowSizeChange(columns, rows, xPixels, yPixels, TakeSequenceNumber());
}

int32_t LRPC2Iface::SendWindowSizeChange(int32_t columns, int32_t rows, int32_t xPixels,
                                         int32_t yPixels, uint64_t sequence) {
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2));
    Lrpc2Message* msg = request.get();
    CODEC(Lrpc2MsgAddInt32(msg, columns));
    CODEC(Lrpc2MsgAddInt32(msg, rows));
    CODEC(Lrpc2MsgAddInt32(msg, xPixels));
    CODEC(Lrpc2MsgAddInt32(msg, yPixels));
    AddUInt64(msg, sequence);
    return ExchangeForStatus(request.release());
}

void LRPC2Iface::SendSessionPgid(int32_t pid) {
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_SESSION_PGID));
    CODEC(Lrpc2MsgAddInt32(request.get(), pid));
    ExchangeAndDiscard(request.release());
}

// The ping request carries no fields.
void LRPC2Iface::Ping() { ExchangeAndDiscard(NewRequest(LRPC2_ID_CX_PING)); }

void LRPC2Iface::EndSession() {
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_SESSION_END));
    // The end-of-session request carries only a 64-bit zero.
    AddUInt64(request.get(), 0);
    ExchangeAndDiscard(request.release());
}

int32_t LRPC2Iface::GetAuditLevel(const char* userName) {
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_GET_AUDIT_LEVEL));
    CODEC(Lrpc2MsgAddString(request.get(), userName));
    return ExchangeForStatus(request.release());
}

bool LRPC2Iface::IsUserAlwaysPermittedLogin(const char* userName) {
    Lrpc2MessagePtr request(NewRequest(LRPC2_ID_CX_QUERY_IS_USER_ALWAYS_PERMITTED_LOGIN));
    CODEC(Lrpc2MsgAddString(request.get(), userName));
    Lrpc2MessagePtr reply(Exchange(request.release()));
    bool permitted = false;
    CODEC(Lrpc2MsgGetBool(reply.get(), &permitted));
    return permitted;
}

// The text is formatted once and cached; the returned pointer stays valid until a StartSession
// reply with a GUID clears the cache.
const char* LRPC2Iface::GetSessionId() {
    if (!sessionIdText_.empty()) return sessionIdText_.c_str();
    // A GUID shorter than 16 bytes has no text form; it counts as absent.
    if (sessionGuid_.size() < kGuidSize) return nullptr;
    std::memcpy(guidWords_, sessionGuid_.data(), kGuidSize);
    zfw::GuidBytes guid;
    std::memcpy(guid.data(), guidWords_, kGuidSize);
    sessionIdText_ = zfw::GuidToString(guid, zfw::GuidOrder::kGuid);
    return sessionIdText_.c_str();
}
