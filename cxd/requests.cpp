/*
 * Turns each parsed client request into a reply and keeps session ownership straight between
 * connections. Answer dispatches on the message id. The session handlers read the fields in wire
 * order, check that the connection owns the session, encode one entry and append it through the
 * spool, then pass a JSON line to the forward queue. Ownership lives in two places that must
 * agree: ClientInfo::sessionId on the connection and Session::owner on the record. A connection
 * may add data only while both point at each other. ReleaseOwnSession, Disconnected and SyncDirty
 * keep the spool's open records bounded and flushed.
 */
#include "requests.h"

#include <pwd.h>
#include <sys/random.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon_log.h"
#include "json_text.h"
#include "lrpc2/lrpc2_field_reader.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "record_format.h"
#include "spool.h"
#include "syslog_queue.h"
#include "zcxfw/cx_runlevel.h"
#include "zfw/guid.h"

namespace cxd {
namespace {

// Both the random session id and the continuation token are this many bytes, and a resume must
// present exactly this many.
constexpr size_t kGuidSize = 16;

// Wall-clock microseconds for entry timestamps, e.g. tv_sec 2 and tv_nsec 500000 give 2000500.
uint64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// An empty reply carrying the request's id. The creation code is dropped, so a null here is the
// only sign of failure, and the handlers pass it up as null, which closes the connection.
Lrpc2Message* NewReply(uint32_t id) {
    int code = 0;
    return Lrpc2MsgCreate(id, Lrpc2GetMessageTable(), LRPC2_FRAME_HEADER_SIZE, &code);
}

// A reply holding just one int32 status, the shape every session request's answer takes.
Lrpc2Message* StatusReply(uint32_t id, int32_t status) {
    Lrpc2Message* reply = NewReply(id);
    if (reply != nullptr) Lrpc2MsgAddInt32(reply, status);
    return reply;
}

// Session ids and continuation tokens must not be guessable; without a source of randomness cxd
// cannot hand out either, so it stops rather than make weak ones.
std::vector<uint8_t> RandomBytes(size_t count) {
    // getrandom may return fewer bytes than asked, so the loop keeps filling from the offset
    // reached. EINTR and short reads retry, and any other error aborts the process.
    std::vector<uint8_t> out(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(out.data() + got, count - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            Log(kFatal, "no random bytes for session ids and tokens: %s", std::strerror(errno));
            std::abort();
        }
    }
    return out;
}

// Lower-case hex, two digits per byte, high nibble first: 0xa5 gives b>>4 = 10 -> 'a' and b&15 = 5
// -> '5'.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Formats the 16 random bytes as a GUID string, which becomes the session id in the spool and in
// logs. The caller must pass at least kGuidSize bytes.
std::string SessionIdOf(const std::vector<uint8_t>& guid) {
    zfw::GuidBytes bytes{};
    std::memcpy(bytes.data(), guid.data(), kGuidSize);
    return zfw::GuidToString(bytes, zfw::GuidOrder::kGuid);
}

// An empty pair never matches, so a session whose token was never set cannot be resumed with an
// empty token.
bool SameToken(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return false;
    uint8_t difference = 0;  // compared in full, so the time taken tells nothing
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// Only streams already checked to be in range reach this, and anything other than output or input
// is named "error".
const char* StreamName(uint8_t stream) {
    switch (stream) {
        case kStreamOutput: return "output";
        case kStreamInput: return "input";
        default: return "error";
    }
}

// The peer as the kernel reported it, e.g. "uid 0 (root) pid 42", used in every warning about a
// connection.
std::string Credentials(const ClientInfo& client) {
    return "uid " + std::to_string(client.peer.uid) + " (" + client.peerUser + ") pid " +
           std::to_string(client.peer.pid);
}

}  // namespace

// The spool is held by reference and must outlive this object. The config is copied and replaced
// later through SetConfig.
Requests::Requests(Spool& spool, const CxdConfig& config, SyslogQueue* forward)
    : spool_(spool), config_(config), forward_(forward) {}

// A null return closes the connection. Handlers use it for unreadable fields, and a break out of
// the switch ends at the shared "fields are not as expected" log below.
Lrpc2Message* Requests::Answer(ClientInfo& client, Lrpc2Message* request) {
    uint16_t id = 0;
    Lrpc2MsgGetId(request, &id);
    switch (id) {
        case LRPC2_ID_CX_SESSION_START11: return StartSession(client, request);
        case LRPC2_ID_CX_SESSION_RESUME4: return ResumeSession(client, request);
        case LRPC2_ID_CX_SESSION_DATA2: return SessionData(client, request);
        case LRPC2_ID_CX_SESSION_WSIZE_CHANGE2: return WindowSize(client, request);
        case LRPC2_ID_CX_SESSION_PGID: return Pgid(client, request);
        case LRPC2_ID_CX_SESSION_END: return EndSession(client, request);
        // A ping gets an empty reply with the same id.
        case LRPC2_ID_CX_PING: return NewReply(id);
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME:
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID:
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME2:
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID2: return PasswdData(id, request);
        case LRPC2_ID_CONTROL_LOG2: return ClientLog(client, request);
        case LRPC2_ID_CX_QUERY_RUNLEVEL: {
            // Each source reports failure as a negative value, so the order is utmp, then systemd,
            // then the configured fallback.
            int runlevel = GetCurrentRunlevelFromUtmp();
            if (runlevel < 0) runlevel = GetCurrentRunlevelFromSystemd();
            if (runlevel < 0) runlevel = config_.runlevelFallback;
            Lrpc2Message* reply = NewReply(id);
            if (reply != nullptr) Lrpc2MsgAddInt32(reply, runlevel);
            return reply;
        }
        case LRPC2_ID_CX_GET_AUDIT_LEVEL:
        case LRPC2_ID_CX_QUERY_IS_USER_ALWAYS_PERMITTED_LOGIN: {
            Lrpc2FieldReader r(request);
            const std::string user = r.String();
            // Breaking out of the switch, rather than returning, reaches the shared warning and
            // close below.
            if (!r.ok()) break;
            Lrpc2Message* reply = NewReply(id);
            if (reply == nullptr) return nullptr;
            if (id == LRPC2_ID_CX_GET_AUDIT_LEVEL) {
                // A user without an entry of their own gets the default audit level.
                const auto found = config_.userAuditLevels.find(user);
                Lrpc2MsgAddInt32(reply, found != config_.userAuditLevels.end() ? found->second
                                                                                : config_.defaultAuditLevel);
            } else {
                Lrpc2MsgAddBool(reply, config_.permittedUsers.count(user) != 0);
            }
            return reply;
        }
        case LRPC2_ID_PROCESS_AUTH_CHALLENGE2:
            // cxd never sends a challenge, so a reply to one means the client is out of step and
            // the connection is dropped.
            Log(kWarning, "connection %llu (%s) answered a challenge cxd never made; closing it",
                static_cast<unsigned long long>(client.serial), Credentials(client).c_str());
            return nullptr;
        default:
            // An id outside the message table is treated as a broken client. A known id that cxd
            // does not serve gets an empty reply so the client carries on.
            if (Lrpc2MessageTableFind(Lrpc2GetMessageTable(), id) == nullptr) {
                Log(kWarning, "connection %llu (%s) sent the unknown message id %u; closing it",
                    static_cast<unsigned long long>(client.serial), Credentials(client).c_str(), id);
                return nullptr;
            }
            Log(kDebug, "message %u (%s) is not served; answered empty", id,
                Lrpc2MessageTableFind(Lrpc2GetMessageTable(), id)->name);
            return NewReply(id);
    }
    Log(kWarning, "connection %llu (%s) sent a message %u whose fields are not as expected; closing it",
        static_cast<unsigned long long>(client.serial), Credentials(client).c_str(), id);
    return nullptr;
}

Lrpc2Message* Requests::StartSession(ClientInfo& client, Lrpc2Message* request) {
    // Fields must be read in exactly the order the client writes them. Any read failure only sets
    // the reader's error state, and that state is checked once after the last field.
    Lrpc2FieldReader r(request);
    Attributes a;
    const int32_t clientPid = r.Int32();
    const int32_t ppid = r.Int32();
    const int32_t shellPid = r.Int32();
    const int32_t pgid = r.Int32();
    const std::string claimedUser = r.String();
    a.emplace_back("tty", r.String());
    a.emplace_back("login-tty", r.String());
    a.emplace_back("address", r.String());
    a.emplace_back("host", r.String());
    a.emplace_back("term", r.String());
    // This boolean is read only to step past it in the wire order.
    r.Bool();
    a.emplace_back("inherited", r.String());
    a.emplace_back("identifier", r.String());
    const int32_t argc = r.Int32();
    std::string args;
    // Arguments are joined with NUL separators, e.g. {"ls","-l"} becomes "ls\0-l". The loop also
    // stops as soon as the reader fails, so a huge argc on a short message does no extra work.
    for (int32_t i = 0; r.ok() && i < argc; ++i) {
        if (i > 0) args.push_back('\0');
        args += r.String();
    }
    r.UInt64();
    // A negative argc skips the loop entirely and is refused here along with any read failure.
    if (!r.ok() || argc < 0) {
        Log(kWarning, "connection %llu (%s) sent a session start that cannot be read; closing it",
            static_cast<unsigned long long>(client.serial), Credentials(client).c_str());
        return nullptr;
    }
    a.emplace_back("args", args);
    a.emplace_back("client-pid", std::to_string(clientPid));
    a.emplace_back("ppid", std::to_string(ppid));
    a.emplace_back("shell-pid", std::to_string(shellPid));
    a.emplace_back("pgid", std::to_string(pgid));
    // The session belongs to whom the kernel says is at the other end, whatever the client claims.
    a.emplace_back("user", client.peerUser);
    a.emplace_back("uid", std::to_string(client.peer.uid));
    a.emplace_back("gid", std::to_string(client.peer.gid));
    a.emplace_back("pid", std::to_string(client.peer.pid));
    // The claimed name is kept only when it differs from the kernel's, matching
    // SessionSummary::claimedUser.
    if (claimedUser != client.peerUser) {
        a.emplace_back("claimed-user", claimedUser);
    }

    // Both values come from the system's randomness source, and RandomBytes aborts the process
    // rather than return weak bytes.
    const std::vector<uint8_t> guid = RandomBytes(kGuidSize);
    const std::vector<uint8_t> token = RandomBytes(kGuidSize);
    const std::string id = SessionIdOf(guid);
    a.emplace_back("id", id);
    // The token goes into the start entry in hex, so the record itself carries what a resume has
    // to match.
    a.emplace_back("token", Hex(token));
    std::string entry;
    EncodeAttributesEntry(EntryType::kStart, NowUs(), a, &entry);
    int32_t status = kSpoolOk;
    // On refusal Create returns null and leaves its reason in status.
    Session* session = spool_.Create(id, entry, &status);
    Lrpc2Message* reply = NewReply(LRPC2_ID_CX_SESSION_START11);
    if (reply == nullptr) return nullptr;
    // The reply is a success flag and the spool status, then the id and token blobs, which are
    // added only when the session was created.
    Lrpc2MsgAddBool(reply, session != nullptr);
    Lrpc2MsgAddInt32(reply, status);
    if (session == nullptr) {
        Log(kWarning, "session start of %s refused: spool status %d", Credentials(client).c_str(), status);
        return reply;
    }
    if (claimedUser != client.peerUser) {
        Log(kWarning, "user mismatch: %s claims to be \"%s\"; session %s is recorded as %s",
            Credentials(client).c_str(), claimedUser.c_str(), id.c_str(), client.peerUser.c_str());
    }
    // These in-memory fields are what ResumeSession and OwnSession check later. The uid, not the
    // user name, decides who may resume.
    session->uid = client.peer.uid;
    session->gid = client.peer.gid;
    session->user = client.peerUser;
    session->token = token;
    // A connection owns at most one session, so a session it started or resumed earlier is given
    // up, and its record closed, before it takes this one.
    ReleaseOwnSession(client);
    session->owner = client.serial;
    client.sessionId = id;
    Lrpc2MsgAddBlob(reply, guid.data(), guid.size());
    Lrpc2MsgAddBlob(reply, token.data(), token.size());
    Log(kInfo, "session %s started for %s on \"%s\"", id.c_str(), Credentials(client).c_str(),
        AttributeOf(a, "tty").c_str());
    std::string fields;
    // Every attribute is forwarded except the token, which must stay secret, and the id, which
    // Forward already sends as the session field.
    for (const auto& [key, value] : a) {
        if (key == "token" || key == "id") continue;
        fields += "," + JsonString(key) + ":" + JsonString(value);
    }
    Forward(client, id, "start", fields);
    return reply;
}

Lrpc2Message* Requests::ResumeSession(ClientInfo& client, Lrpc2Message* request) {
    // The presence flag is shared by both blobs. Only the reader's state and the blob lengths
    // decide what follows.
    Lrpc2FieldReader r(request);
    bool present = false;
    const std::vector<uint8_t> guid = r.Blob(&present);
    const std::string tty = r.String();
    const int32_t unixSession = r.Int32();
    const std::vector<uint8_t> token = r.Blob(&present);
    const int32_t clientPid = r.Int32();
    if (!r.ok()) {
        Log(kWarning, "connection %llu (%s) sent a resume that cannot be read; closing it",
            static_cast<unsigned long long>(client.serial), Credentials(client).c_str());
        return nullptr;
    }
    // Every refusal is logged with its reason and answered with kStatusRefused rather than closing
    // the connection.
    auto refuse = [&](const std::string& id, const char* why) {
        Log(kWarning, "resume of session %s by %s refused: %s", id.c_str(), Credentials(client).c_str(), why);
        return StatusReply(LRPC2_ID_CX_SESSION_RESUME4, kStatusRefused);
    };
    // The id length is checked before SessionIdOf, which copies exactly kGuidSize bytes.
    if (guid.size() != kGuidSize) return refuse("(no id)", "the session id is not 16 bytes");
    const std::string id = SessionIdOf(guid);
    // A record opened only to answer this request is closed again unless the request takes it:
    // otherwise every refused resume would keep a descriptor for the life of cxd.
    const bool wasOpen = spool_.FindOpen(id) != nullptr;
    // Find may open a record that is not open yet, which is why wasOpen is taken first.
    Session* session = spool_.Find(id);
    if (session == nullptr) return refuse(id, "no such session");
    auto unless = [&](Lrpc2Message* reply) {
        if (!wasOpen) spool_.Close(*session);
        return reply;
    };
    // The checks run in this order: owner uid, then token, then ended, then spool status. Each
    // early return goes through unless so a record opened here does not stay open.
    if (session->uid != client.peer.uid) return unless(refuse(id, "the session belongs to another user"));
    if (!SameToken(session->token, token)) return unless(refuse(id, "wrong continuation token"));
    if (session->ended) return unless(refuse(id, "the session has ended"));
    const int32_t status = spool_.Status();
    if (status != kSpoolOk) return unless(StatusReply(LRPC2_ID_CX_SESSION_RESUME4, status));
    // The resume entry records who resumed and from where, which may differ from the start.
    Attributes a = {{"uid", std::to_string(client.peer.uid)},
                    {"gid", std::to_string(client.peer.gid)},
                    {"pid", std::to_string(client.peer.pid)},
                    {"tty", tty},
                    {"unix-session", std::to_string(unixSession)},
                    {"client-pid", std::to_string(clientPid)}};
    std::string entry;
    EncodeAttributesEntry(EntryType::kResume, NowUs(), a, &entry);
    // A failed append is answered with the spool's status, and the session keeps its previous
    // owner.
    const int32_t written = spool_.Append(*session, entry);
    if (written != kSpoolOk) return unless(StatusReply(LRPC2_ID_CX_SESSION_RESUME4, written));
    // Resuming the session the connection already holds must not close it, so release happens only
    // for a different id.
    if (client.sessionId != id) ReleaseOwnSession(client);
    // After this, the older connection's OwnSession fails because its serial no longer matches.
    session->owner = client.serial;  // an older connection of the same client loses it
    client.sessionId = id;
    Log(kInfo, "session %s resumed by %s", id.c_str(), Credentials(client).c_str());
    Forward(client, id, "resume", ",\"tty\":" + JsonString(tty) + ",\"uid\":" + std::to_string(client.peer.uid));
    return StatusReply(LRPC2_ID_CX_SESSION_RESUME4, kSpoolOk);
}

Session* Requests::OwnSession(ClientInfo& client, const char* what) {
    // A session of one's own is always open: looking for it never opens a record.
    Session* session = client.sessionId.empty() ? nullptr : spool_.FindOpen(client.sessionId);
    // All three conditions must hold: the record is open, this connection is its owner, and no end
    // has been recorded.
    if (session != nullptr && session->owner == client.serial && !session->ended) return session;
    Log(kWarning, "%s from connection %llu (%s) refused: the connection has no session of its own", what,
        static_cast<unsigned long long>(client.serial), Credentials(client).c_str());
    return nullptr;
}

// Only a non-zero number can mark a duplicate. With lastSequence 7, number 7 or lower is dropped
// and 8 is recorded, while 0 is always recorded.
bool Requests::AlreadyRecorded(const Session& session, uint64_t sequence, const char* what) {
    // Numbers rise within a session; a message sent again keeps its first number.
    if (sequence == 0 || sequence > session.lastSequence) return false;
    Log(kDebug, "session %s: %s number %llu was recorded before; dropped", session.id.c_str(), what,
        static_cast<unsigned long long>(sequence));
    return true;
}

// Data messages are refused, not closed, when the connection has no session, so a client can
// resume and send again.
Lrpc2Message* Requests::SessionData(ClientInfo& client, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    const int32_t stream = r.Int32();
    bool present = false;
    const std::vector<uint8_t> data = r.Blob(&present);
    const uint64_t sequence = r.UInt64();
    if (!r.ok()) {
        Log(kWarning, "connection %llu (%s) sent session data that cannot be read; closing it",
            static_cast<unsigned long long>(client.serial), Credentials(client).c_str());
        return nullptr;
    }
    Session* session = OwnSession(client, "session data");
    if (session == nullptr || stream < kStreamOutput || stream > kStreamError) {
        if (session != nullptr) Log(kWarning, "session %s: unknown stream %d refused", session->id.c_str(), stream);
        return StatusReply(LRPC2_ID_CX_SESSION_DATA2, kStatusRefused);
    }
    // A duplicate is answered as success so the client stops resending it.
    if (AlreadyRecorded(*session, sequence, "data")) return StatusReply(LRPC2_ID_CX_SESSION_DATA2, kSpoolOk);
    // The spool's global status is checked before encoding, so a spool that is full or failing
    // refuses without building the entry.
    int32_t status = spool_.Status();
    if (status == kSpoolOk) {
        std::string entry;
        EncodeDataEntry(NowUs(), static_cast<uint8_t>(stream), sequence, data.data(), data.size(), &entry);
        status = spool_.Append(*session, entry);
    }
    if (status != kSpoolOk) {
        Log(kDebug, "session %s: data number %llu refused with spool status %d", session->id.c_str(),
            static_cast<unsigned long long>(sequence), status);
        return StatusReply(LRPC2_ID_CX_SESSION_DATA2, status);
    }
    // The high-water mark moves only after a successful append, so a refused message can be sent
    // again with the same number.
    if (sequence > session->lastSequence) session->lastSequence = sequence;
    // This is tested here as well as in Forward so that the Base64 copy of the data is built only
    // when it will be sent.
    if (forward_ != nullptr) {
        Forward(client, session->id, "data",
                ",\"stream\":\"" + std::string(StreamName(static_cast<uint8_t>(stream))) +
                    "\",\"seq\":" + std::to_string(sequence) + ",\"length\":" + std::to_string(data.size()) +
                    ",\"data_b64\":\"" + Base64(data.data(), data.size()) + "\"");
    }
    return StatusReply(LRPC2_ID_CX_SESSION_DATA2, kSpoolOk);
}

// Follows the same read, own, duplicate check, append, then mark sequence steps as SessionData,
// sharing the one sequence counter with data.
Lrpc2Message* Requests::WindowSize(ClientInfo& client, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    WinsizeEntry w;
    w.columns = r.Int32();
    w.rows = r.Int32();
    w.xPixels = r.Int32();
    w.yPixels = r.Int32();
    w.sequence = r.UInt64();
    if (!r.ok()) {
        Log(kWarning, "connection %llu (%s) sent a window size that cannot be read; closing it",
            static_cast<unsigned long long>(client.serial), Credentials(client).c_str());
        return nullptr;
    }
    Session* session = OwnSession(client, "window size");
    if (session == nullptr) return StatusReply(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2, kStatusRefused);
    if (AlreadyRecorded(*session, w.sequence, "window size")) {
        return StatusReply(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2, kSpoolOk);
    }
    int32_t status = spool_.Status();
    if (status == kSpoolOk) {
        std::string entry;
        EncodeWinsizeEntry(NowUs(), w, &entry);
        status = spool_.Append(*session, entry);
    }
    if (status != kSpoolOk) return StatusReply(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2, status);
    if (w.sequence > session->lastSequence) session->lastSequence = w.sequence;
    Forward(client, session->id, "winsize",
            ",\"seq\":" + std::to_string(w.sequence) + ",\"columns\":" + std::to_string(w.columns) +
                ",\"rows\":" + std::to_string(w.rows));
    return StatusReply(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2, kSpoolOk);
}

Lrpc2Message* Requests::Pgid(ClientInfo& client, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    const int32_t pid = r.Int32();
    // Only an unreadable field closes the connection. Without an owned session, or when the append
    // fails, the client still gets the same empty reply.
    if (!r.ok()) return nullptr;
    if (Session* session = OwnSession(client, "process id")) {
        std::string entry;
        EncodePgidEntry(NowUs(), pid, &entry);
        if (spool_.Append(*session, entry) == kSpoolOk) {
            Forward(client, session->id, "pgid", ",\"shell_pid\":" + std::to_string(pid));
        }
    }
    return NewReply(LRPC2_ID_CX_SESSION_PGID);
}

Lrpc2Message* Requests::EndSession(ClientInfo& client, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    // The value is written into the end entry unchanged.
    const uint64_t value = r.UInt64();
    if (!r.ok()) return nullptr;
    if (Session* session = OwnSession(client, "session end")) {
        std::string entry;
        EncodeEndEntry(NowUs(), value, &entry);
        // The id is copied so it is still at hand for the log and forward lines after the record
        // is closed.
        const std::string id = session->id;
        // A full spool must not keep a session open for ever: the end is tried once.
        if (spool_.Append(*session, entry) != kSpoolOk) {
            Log(kWarning, "session %s: the end could not be written", id.c_str());
        }
        // The record is closed and the connection forgets the session even when the end entry
        // failed, so the session cannot be added to any more.
        spool_.Close(*session);
        client.sessionId.clear();
        Log(kInfo, "session %s ended", id.c_str());
        Forward(client, id, "end", "");
    }
    return NewReply(LRPC2_ID_CX_SESSION_END);
}

Lrpc2Message* Requests::PasswdData(uint16_t id, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    // By-name requests carry a string, and by-uid requests carry a uint32 instead. Only the field
    // for the request's kind is read.
    const bool byName = id == LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME || id == LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME2;
    const std::string name = byName ? r.String() : "";
    const uint32_t uid = byName ? 0 : r.UInt32();
    if (!r.ok()) return nullptr;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // On any lookup error, including a buffer too small for the entry, found stays null and the
    // reply just says not found.
    std::vector<char> buffer(16384);
    if (byName) {
        getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    } else {
        getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    }
    Lrpc2Message* reply = NewReply(id);
    if (reply == nullptr) return nullptr;
    // The reply is a found flag followed, only when found, by name, password placeholder, uid,
    // gid, gecos, home directory and shell. Null strings are sent as "".
    Lrpc2MsgAddBool(reply, found != nullptr);
    if (found != nullptr) {
        Lrpc2MsgAddString(reply, found->pw_name);
        Lrpc2MsgAddString(reply, "x");  // never a password hash
        Lrpc2MsgAddUInt32(reply, found->pw_uid);
        Lrpc2MsgAddUInt32(reply, found->pw_gid);
        Lrpc2MsgAddString(reply, found->pw_gecos != nullptr ? found->pw_gecos : "");
        Lrpc2MsgAddString(reply, found->pw_dir != nullptr ? found->pw_dir : "");
        Lrpc2MsgAddString(reply, found->pw_shell != nullptr ? found->pw_shell : "");
    }
    return reply;
}

Lrpc2Message* Requests::ClientLog(ClientInfo& client, Lrpc2Message* request) {
    // Indexed by the client's level after clamping to 0..5.
    static const int kPriorities[] = {LOG_DEBUG, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_CRIT};
    Lrpc2FieldReader r(request);
    // One message holds a run of records ended by one without a program. At most 1000 are taken,
    // and anything after that is ignored.
    for (int records = 0; records < 1000; ++records) {
        const uint32_t time = r.UInt32();
        char* program = nullptr;
        const bool hasProgram = r.NullableString(&program);
        const int32_t pid = r.Int32();
        const int32_t level = r.Int32();
        const std::string file = r.String();
        const int32_t line = r.Int32();
        const std::string function = r.String();
        const std::string text = r.String();
        if (!r.ok() || !hasProgram) {  // the terminating record has no program
            // The program string is freed on both paths, here before leaving and below once it has
            // been copied.
            Lrpc2MsgFreeString(program, false);
            break;
        }
        const std::string programName = program;
        Lrpc2MsgFreeString(program, false);
        // Only the syslog priority uses the clamped level, e.g. 9 gives 5, which is LOG_CRIT, and
        // -2 gives 0, which is LOG_DEBUG. The spool line and forward line keep the raw value.
        const int clamped = level < 0 ? 0 : level > 5 ? 5 : level;
        const std::string where = file + ":" + std::to_string(line) + " " + function;
        // The client's time is in seconds, and IsoTime takes microseconds, hence the
        // multiplication.
        spool_.AppendClientLog(IsoTime(static_cast<uint64_t>(time) * 1000000) + " peer-uid=" +
                               std::to_string(client.peer.uid) + " peer-pid=" + std::to_string(client.peer.pid) +
                               " program=" + JsonString(programName) + " pid=" + std::to_string(pid) +
                               " level=" + std::to_string(level) + " at=" + JsonString(where) +
                               " text=" + JsonString(text) + "\n");
        if (syslogQueue_ != nullptr) {
            syslogQueue_->Push(LOG_AUTH | kPriorities[clamped],
                               "client " + programName + "[" + std::to_string(pid) + "] uid " +
                                   std::to_string(client.peer.uid) + ": " + text);
        }
        // Log records are forwarded under the connection's current session id, which is "" when it
        // has none.
        Forward(client, client.sessionId, "log",
                ",\"program\":" + JsonString(programName) + ",\"pid\":" + std::to_string(pid) +
                    ",\"level\":" + std::to_string(level) + ",\"text\":" + JsonString(text));
    }
    return NewReply(LRPC2_ID_CONTROL_LOG2);
}

void Requests::Disconnected(ClientInfo& client) { ReleaseOwnSession(client); }

// The record of the connection's session is synced and closed; a resume opens it again. A session
// another connection has taken over stays as it is.
void Requests::ReleaseOwnSession(ClientInfo& client) {
    // The record is closed only while this connection still owns it, but the connection forgets
    // the id in every case.
    if (client.sessionId.empty()) return;
    if (Session* session = spool_.FindOpen(client.sessionId)) {
        if (session->owner == client.serial) spool_.Close(*session);
    }
    client.sessionId.clear();
}

void Requests::SyncDirty() {
    // Each sync that fails is logged, and the flag is cleared either way, so a record is synced
    // again only after new writes mark it dirty.
    for (Session* session : spool_.Sessions()) {
        if (!session->dirty) continue;
        if (fdatasync(session->fd) != 0) Log(kError, "cannot sync the record of session %s", session->id.c_str());
        session->dirty = false;
    }
}

// The fields string is empty or starts with a comma, since it is appended after the common keys
// inside one JSON object.
void Requests::Forward(const ClientInfo& client, const std::string& session, const std::string& event,
                       const std::string& fields) {
    if (forward_ == nullptr) return;
    // The line is built from the peer's kernel identity and the current time, e.g.
    // {"event":"end","time":...,"session":"...","user":...,"uid":0,"pid":42}.
    forward_->Push(LOG_AUTHPRIV | LOG_INFO,
                   "{\"event\":\"" + event + "\",\"time\":\"" + IsoTime(NowUs()) + "\",\"session\":" +
                       JsonString(session) + ",\"user\":" + JsonString(client.peerUser) +
                       ",\"uid\":" + std::to_string(client.peer.uid) + ",\"pid\":" +
                       std::to_string(client.peer.pid) + fields + "}");
}

}  // namespace cxd
