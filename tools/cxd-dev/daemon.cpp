/*
 * A development daemon that speaks the lrpc2 protocol over a Unix socket. Setup loads answers,
 * opens the capture file and listens. Run starts one detached acceptor thread and blocks until
 * some acceptor's accept fails. Each acceptor takes one connection, shakes hands, starts the next
 * acceptor, then loops: receive a frame, count and capture it under mutex_, apply the script's
 * stall, close, challenge and delay rules, and dispatch through Answer to per-id handlers. Those
 * handlers write session records and build the reply. mutex_ is shared by every connection thread
 * and guards the frame and connection counters, the capture file and the script's status queue.
 */
#include "daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "escape.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_field_reader.h"
#include "lrpc2/lrpc2_io.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2/lrpc2_server.h"
#include "message_text.h"
#include "zfw/guid.h"

namespace {

// Bytes kept in front of each message for the frame header; parsing and creating messages use it
// so the body starts after it, and Capture skips it.
constexpr uint32_t kReserve = LRPC2_FRAME_HEADER_SIZE;
// The one time-out used for the blocking handshake receive, every send, and waiting for the rest
// of a frame already begun.
constexpr uint32_t kSendTimeout = 5;
constexpr size_t kGuidSize = 16;
// A client's requests before its session's data follow one another closely (handshake, ping,
// queries): after answering one, look this long for the next before sleeping.
constexpr int kNextRequestLookMicroseconds = 100;

// "null" for a null string, else the quoted text.
std::string QuotedString(Lrpc2FieldReader& reader, Lrpc2Message* msg) {
    // When NullableString returns false, ok() tells a null string ("null") from a read error ("");
    // callers see the error later through the reader's ok().
    char* text = nullptr;
    if (!reader.NullableString(&text)) return reader.ok() ? "null" : "";
    std::string out = EscapeBytes(reinterpret_cast<uint8_t*>(text), std::strlen(text));
    Lrpc2MsgFreeString(text, Lrpc2MsgIsSensitive(msg));
    return out;
}

// The error code is dropped; a null result is checked by every caller.
Lrpc2Message* NewReply(uint32_t id) {
    int code = 0;
    return Lrpc2MsgCreate(id, Lrpc2GetMessageTable(), kReserve, &code);
}

// The session id text of a GUID blob: the 36-character form for 16 bytes, plain hex otherwise,
// so a client's bytes never make anything but hex digits and hyphens in a file name.
std::string SessionIdOf(const std::vector<uint8_t>& guid) {
    // For example, 3 bytes give plain hex, and only exactly 16 bytes are turned into the GUID
    // text.
    if (guid.size() != kGuidSize) return HexBytes(guid.data(), guid.size());
    zfw::GuidBytes bytes;
    std::memcpy(bytes.data(), guid.data(), kGuidSize);
    return zfw::GuidToString(bytes, zfw::GuidOrder::kGuid);
}

std::vector<uint8_t> RandomBytes(size_t count) {
    // Statics are shared by every connection thread, hence the mutex; the engine is seeded once,
    // and each byte is the low 8 bits of one 64-bit draw.
    static std::mutex mutex;
    static std::random_device device;
    static std::mt19937_64 engine(device());
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<uint8_t> out(count);
    for (uint8_t& byte : out) byte = static_cast<uint8_t>(engine());
    return out;
}

// Unknown codes give nullptr so AnswerData writes the number itself, e.g. "stream=7".
const char* StreamName(int32_t code) {
    switch (code) {
        case 0: return "output";
        case 1: return "input";
        case 2: return "error";
        default: return nullptr;
    }
}

// Example: status 5 gives " status=5", status 0 gives nothing.
std::string StatusSuffix(int32_t status) {
    return status != 0 ? " status=" + std::to_string(status) : "";
}

}  // namespace

struct DevDaemon::Connection {
    long number = 0;
    pid_t peerPid = 0;
    uid_t peerUid = 0;
    std::string sessionId;  // of the session started or resumed on this connection
};

// recorder_ reads options_.recordDir after the move; this works because options_ is declared
// before recorder_ and so is initialised first.
DevDaemon::DevDaemon(DaemonOptions options)
    : options_(std::move(options)), recorder_(options_.recordDir) {}

DevDaemon::~DevDaemon() {
    if (listenFd_ >= 0) close(listenFd_);
    if (capture_ != nullptr) std::fclose(capture_);
}

// Order matters: a bad answers file or capture path fails before the socket is created.
bool DevDaemon::Setup(std::string* error) {
    if (!options_.answersPath.empty() &&
        !LoadDaemonAnswers(options_.answersPath, &answers_, error)) {
        return false;
    }
    if (!options_.capturePath.empty()) {
        // The "e" mode flag opens the file close-on-exec.
        capture_ = std::fopen(options_.capturePath.c_str(), "we");
        if (capture_ == nullptr) {
            *error = "cannot open " + options_.capturePath + ": " + std::strerror(errno);
            return false;
        }
        // Line buffering puts each captured line in the file as it is written, so the runner can
        // read frames while the daemon still runs.
        setvbuf(capture_, nullptr, _IOLBF, 0);
    }
    const int rc = Lrpc2Listen(options_.socketPath.c_str(), 0666, 16, false, &listenFd_);
    if (rc != LRPC2_OK) {
        *error = "cannot listen on " + options_.socketPath + ": " +
                 (rc == LRPC2_NO_SOCKET_PATH ? "socket path is empty or too long" : std::strerror(errno));
        return false;
    }
    return true;
}

void DevDaemon::Run() {
    StartAcceptor();
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns only after an acceptor has set acceptFailed_; the predicate also covers a notify
    // that came before the wait began.
    acceptFailedChanged_.wait(lock, [this] { return acceptFailed_; });
}

void DevDaemon::StartAcceptor() {
    // The thread is detached and uses this, so the daemon object has to outlive every serving
    // thread.
    std::thread(&DevDaemon::AcceptAndServe, this).detach();
}

void DevDaemon::AcceptAndServe() {
    // The loop only retries interrupted or aborted accepts. Each thread serves exactly one
    // connection and then returns, while Serve has already started its successor.
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("accept");
            std::lock_guard<std::mutex> guard(mutex_);
            // Set under the lock and notified so Run wakes and returns.
            acceptFailed_ = true;
            acceptFailedChanged_.notify_all();
            return;
        }
        long number = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Connections are numbered from 1 across the daemon's life, shared by all threads.
            number = ++accepted_;
        }
        Serve(fd, number);
        return;
    }
}

bool DevDaemon::Handshake(int fd) {
    uint32_t word = 0;
    if (Lrpc2ReceiveBytes(fd, true, &word, sizeof(word), kSendTimeout) != 0) return false;
    // The lock is taken after the word arrives: while another thread sleeps in a stall holding
    // mutex_, this answer waits too.
    std::lock_guard<std::mutex> guard(mutex_);  // a stalled daemon does not shake hands either
    return AnswerHandshake(fd, word);
}

DevDaemon::Shake DevDaemon::QuickHandshake(int fd) {
    // try_to_lock: a stall elsewhere holds mutex_, and then the caller falls back to the blocking
    // Handshake after starting the next acceptor.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return Shake::kNotYet;
    uint32_t word = 0;
    // Peeking first leaves a partial word in the socket. The word is taken only once all 4 bytes
    // are there; a short read after a full peek counts as failure.
    if (recv(fd, &word, sizeof word, MSG_DONTWAIT | MSG_PEEK) !=
        static_cast<ssize_t>(sizeof word)) {
        return Shake::kNotYet;
    }
    if (recv(fd, &word, sizeof word, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof word)) {
        return Shake::kFailed;
    }
    return AnswerHandshake(fd, word) ? Shake::kDone : Shake::kFailed;
}

bool DevDaemon::AnswerHandshake(int fd, uint32_t word) {
    if (word != LRPC2_CLIENT_PROTOCOL_WORD) return false;
    const uint32_t accept = LRPC2_DAEMON_ACCEPT_WORD;
    return Lrpc2SendBytes(fd, true, &accept, sizeof(accept), kSendTimeout) == 0;
}

// One recv usually brings a whole frame; what comes after it waits in `input` for the next call.
bool DevDaemon::ReceiveFrame(int fd, FrameInput* input, std::vector<uint8_t>* frame) {
    // bytes keeps data beyond the frames taken so far; Lrpc2FindFrame gives length 0 while a frame
    // is still incomplete.
    std::vector<uint8_t>& bytes = input->bytes;
    for (;;) {
        size_t length = 0;
        if (!bytes.empty()) {
            if (Lrpc2FindFrame(bytes.data(), bytes.size(), LRPC2_MAX_FRAME_SIZE, &length) !=
                LRPC2_OK) {
                uint32_t header[2] = {0, 0};
                // For the message, the first two 32-bit words are copied, and missing bytes stay
                // zero when fewer than 8 were received.
                std::memcpy(header, bytes.data(), std::min(bytes.size(), sizeof(header)));
                std::fprintf(stderr, "cxd-dev: not a frame (magic %08x, length %u)\n", header[0],
                             header[1]);
                return false;
            }
            if (length > 0) {
                frame->assign(bytes.begin(), bytes.begin() + static_cast<long>(length));
                // Only the frame's bytes are removed, so a following request already received is
                // found on the next call without a recv.
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(length));
                return true;
            }
            // The rest of a frame that has begun must come within the send time-out.
            if (Lrpc2WaitFor(fd, POLLIN, Lrpc2DeadlineIn(kSendTimeout)) != LRPC2_WAIT_READY) {
                return false;
            }
        }
        if (input->nextSoon) {
            // Only after a request that another follows closely does it look briefly for input
            // before the blocking recv.
            Lrpc2WaitForInputLookingFirst(fd, kNextRequestLookMicroseconds, Lrpc2DeadlineIn(0));
        }
        uint8_t chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 means the peer closed; errors other than EINTR also end the connection.
        if (n <= 0) return false;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// Called with mutex_ held, which guards both received_ and the file. received_ is the frame's
// number, and the line layout is the one the runner's Frames parses.
void DevDaemon::Capture(long connection, const std::vector<uint8_t>& frame) {
    if (capture_ == nullptr) return;
    const uint8_t* body = frame.data() + kReserve;
    const size_t bodyLength = frame.size() - kReserve;
    // The id is the first two body bytes, little-endian: bytes 0x34 0x12 give 0x1234.
    const uint32_t id = static_cast<uint32_t>(body[0] | body[1] << 8);
    std::string fields = "?";
    int code = 0;
    // A separate parse only for the field description; "?" stays when it fails.
    if (Lrpc2Message* copy = Lrpc2MsgParse(const_cast<uint8_t*>(frame.data()), frame.size(), true,
                                           Lrpc2GetMessageTable(), kReserve, &code)) {
        fields = DescribeFields(copy);
        Lrpc2MsgFree(copy);
    }
    std::fprintf(capture_, "frame %ld conn %ld id %u name %s body %s\n  fields %s\n", received_,
                 connection, id, MessageName(id), HexBytes(body, bodyLength).c_str(),
                 fields.c_str());
}

void DevDaemon::Serve(int fd, long number) {
    Connection connection;
    connection.number = number;
    Lrpc2PeerCredentials credentials {};
    // peerPid and peerUid stay 0 when the credentials cannot be read.
    if (Lrpc2GetPeerCredentials(fd, &credentials) == LRPC2_OK) {
        connection.peerPid = credentials.pid;
        connection.peerUid = credentials.uid;
    }
    // The client sends its word with its connect. When it is here and the daemon is not
    // stalled, answer before starting the next waiter; otherwise start it first, so that this
    // client's wait holds up nobody else.
    Shake shake = QuickHandshake(fd);
    StartAcceptor();
    // The blocking handshake runs only after the next acceptor exists, so a slow or stalled
    // handshake delays no other client.
    if (shake == Shake::kNotYet) shake = Handshake(fd) ? Shake::kDone : Shake::kFailed;
    if (shake != Shake::kDone) {
        close(fd);
        return;
    }
    Lrpc2Connection conn{fd, fd, Lrpc2GetMessageTable(), 1, 0};
    // Owned here until it is answered or freed after the loop.
    Lrpc2Message* challenged = nullptr;  // the request held back while the client authenticates
    bool first = true;
    std::vector<uint8_t> frame;
    FrameInput input;
    while (ReceiveFrame(fd, &input, &frame)) {
        long count = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Counting and capturing under one lock keeps capture numbers in arrival order across
            // all connections. The stall sleeps holding mutex_, so every other connection blocks
            // at its next frame or handshake.
            count = ++received_;
            Capture(number, frame);
            if (count == options_.script.stallAt) {
                std::this_thread::sleep_for(std::chrono::seconds(options_.script.stallSeconds));
            }
        }
        // count is daemon-wide: closeAfter 3 closes whichever connection brings the third frame.
        // That frame is captured but never answered.
        if (count == options_.script.closeAfter) break;
        int code = 0;
        Lrpc2Message* request = Lrpc2MsgParse(frame.data(), frame.size(), true,
                                              Lrpc2GetMessageTable(), kReserve, &code);
        uint16_t id = 0;
        if (request == nullptr || Lrpc2MsgGetId(request, &id) != 0) {
            std::fprintf(stderr, "cxd-dev: unreadable frame (%d)\n", code);
            Lrpc2MsgFree(request);
            break;
        }
        // The client's reply to the challenge stands in for the request held back, which is
        // answered now.
        if (id == LRPC2_ID_PROCESS_AUTH_CHALLENGE2) {
            Lrpc2MsgFree(request);
            if (challenged == nullptr) break;  // an answer to a challenge never made
            request = std::exchange(challenged, nullptr);
            if (Lrpc2MsgGetId(request, &id) != 0) break;
        } else if (first && options_.script.challenge) {
            first = false;
            challenged = request;
            Lrpc2Message* challenge = NewReply(LRPC2_ID_PROCESS_AUTH_CHALLENGE2);
            const bool sent = challenge != nullptr && Lrpc2MsgComplete(challenge) == 0 &&
                              Lrpc2SendMessage(&conn, challenge, kSendTimeout) == 0;
            Lrpc2MsgFree(challenge);
            if (!sent) break;
            continue;
        }
        first = false;
        // After a session-stream request no look-ahead is done before the next recv.
        input.nextSoon = !Lrpc2IsSessionStream(id);
        Reply reply = Answer(connection, request);
        Lrpc2MsgFree(request);
        // A reader error or a failed reply ends the connection with nothing sent.
        if (reply.close || reply.message == nullptr) {
            Lrpc2MsgFree(reply.message);
            break;
        }
        if (options_.script.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.script.delayMs));
        }
        const bool sent = Lrpc2MsgComplete(reply.message) == 0 &&
                          Lrpc2SendMessage(&conn, reply.message, kSendTimeout) == 0;
        Lrpc2MsgFree(reply.message);
        if (!sent) break;
    }
    Lrpc2MsgFree(challenged);
    close(fd);
}

// Ids with their own handlers return at once. The rest get a new reply of the same id filled in
// per case, and any field read failure in those cases closes the connection.
Reply DevDaemon::Answer(Connection& connection, Lrpc2Message* request) {
    uint16_t id = 0;
    // The id was already read successfully in Serve, so the result is not checked again.
    Lrpc2MsgGetId(request, &id);
    switch (id) {
        case LRPC2_ID_CX_SESSION_START11: return AnswerSessionStart(connection, request);
        case LRPC2_ID_CX_SESSION_RESUME4: return AnswerResume(connection, request);
        case LRPC2_ID_CX_SESSION_DATA2: return AnswerData(connection, request);
        case LRPC2_ID_CX_SESSION_WSIZE_CHANGE2: return AnswerWindowSize(connection, request);
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID: return AnswerPasswdByUid(request);
        default: break;
    }
    Reply reply;
    reply.message = NewReply(id);
    if (reply.message == nullptr) return reply;
    Lrpc2FieldReader reader(request);
    switch (id) {
        case LRPC2_ID_CX_SESSION_PGID: {
            const int32_t pid = reader.Int32();
            recorder_.Append(connection.sessionId, "kind=pgid pid=" + std::to_string(pid));
            break;
        }
        case LRPC2_ID_CX_SESSION_END: {
            const uint64_t value = reader.UInt64();
            recorder_.Append(connection.sessionId, "kind=end value=" + std::to_string(value));
            break;
        }
        case LRPC2_ID_CX_PING:
            recorder_.Append(connection.sessionId, "kind=ping");
            break;
        case LRPC2_ID_CX_QUERY_RUNLEVEL:
            Lrpc2MsgAddInt32(reply.message, answers_.runlevel);
            break;
        case LRPC2_ID_CX_GET_AUDIT_LEVEL:
            Lrpc2MsgAddInt32(reply.message, answers_.AuditLevelOf(reader.String()));
            break;
        case LRPC2_ID_CX_QUERY_IS_USER_ALWAYS_PERMITTED_LOGIN:
            // A login name in the answers' permitted set answers true, any other false.
            Lrpc2MsgAddBool(reply.message, answers_.permitted.count(reader.String()) != 0);
            break;
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME:
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME2:
        case LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID2:
            // These lookups always answer not found.
            Lrpc2MsgAddBool(reply.message, false);
            break;
        case LRPC2_ID_CONTROL_LOG2:
            // Written to control.log in the record directory, which the runner leaves out of
            // session files.
            if (!options_.recordDir.empty()) {
                recorder_.Append("control.log", "kind=log peer-pid=" +
                                                    std::to_string(connection.peerPid) + " " +
                                                    DescribeFields(request));
            }
            break;
        default: break;  // any other id gets an empty reply of its own id
    }
    reply.close = !reader.ok();
    return reply;
}

// The script is shared by all connection threads, so taking a status is locked.
int32_t DevDaemon::TakeStatus(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    return options_.script.TakeStatus(id);
}

// Fields are read in the message's wire order. After a failure the reader keeps failing, so one
// ok() check at the end covers all reads, and the argc loop stops early on it.
Reply DevDaemon::AnswerSessionStart(Connection& connection, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    std::string fields = "kind=start pid=" + std::to_string(r.Int32());
    fields += " ppid=" + std::to_string(r.Int32());
    fields += " shell-pid=" + std::to_string(r.Int32());
    fields += " pgid=" + std::to_string(r.Int32());
    for (const char* name : {"user", "tty", "login-tty", "address", "host", "term"}) {
        fields += std::string(" ") + name + "=" + QuotedString(r, request);
    }
    fields += std::string(" flag=") + (r.Bool() ? "true" : "false");
    fields += " inherited=" + QuotedString(r, request);
    fields += " identifier=" + QuotedString(r, request);
    const int32_t argc = r.Int32();
    fields += " argc=" + std::to_string(argc) + " args=[";
    for (int32_t i = 0; r.ok() && i < argc; ++i) fields += (i ? " " : "") + QuotedString(r, request);
    fields += "] last=" + std::to_string(r.UInt64()) + " peer-uid=" + std::to_string(connection.peerUid);

    Reply reply;
    reply.close = !r.ok();
    reply.message = NewReply(LRPC2_ID_CX_SESSION_START11);
    if (reply.close || reply.message == nullptr) return reply;
    const int32_t status = TakeStatus(LRPC2_ID_CX_SESSION_START11);
    // A non-zero scripted status or decline gives accepted=false, with no GUID, token or record
    // begun.
    const bool accepted = status == 0 && !options_.script.decline;
    Lrpc2MsgAddBool(reply.message, accepted);
    Lrpc2MsgAddInt32(reply.message, status);
    if (accepted) {
        const std::vector<uint8_t> guid = RandomBytes(kGuidSize);
        const std::vector<uint8_t> token =
            options_.script.emptyToken ? std::vector<uint8_t>() : RandomBytes(kGuidSize);
        Lrpc2MsgAddBlob(reply.message, guid.data(), guid.size());
        // An empty token still gets a non-null pointer, so a zero-length blob stays distinct from
        // nullToken's null pointer, which is sent with the token's own size.
        const void* tokenData = token.empty() ? static_cast<const void*>("") : token.data();
        Lrpc2MsgAddBlob(reply.message, options_.script.nullToken ? nullptr : tokenData, token.size());
        connection.sessionId = SessionIdOf(guid);
        // The record starts only for accepted sessions and later lines on this connection go to
        // its id.
        recorder_.Begin(connection.sessionId, fields + " token=" + HexBytes(token.data(), token.size()));
    }
    return reply;
}

Reply DevDaemon::AnswerResume(Connection& connection, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    bool present = false;
    const std::vector<uint8_t> guid = r.Blob(&present);
    std::string fields = "kind=resume tty=" + QuotedString(r, request);
    fields += " unix-session=" + std::to_string(r.Int32());
    const std::vector<uint8_t> token = r.Blob(&present);
    fields += " token=" + HexBytes(token.data(), token.size());
    fields += " pid=" + std::to_string(r.Int32());
    Reply reply;
    reply.close = !r.ok();
    reply.message = NewReply(LRPC2_ID_CX_SESSION_RESUME4);
    if (reply.close || reply.message == nullptr) return reply;
    const int32_t status = TakeStatus(LRPC2_ID_CX_SESSION_RESUME4);
    Lrpc2MsgAddInt32(reply.message, status);
    // The session id is taken from the request even when the scripted status is non-zero, and the
    // line carries that status.
    connection.sessionId = SessionIdOf(guid);
    recorder_.Append(connection.sessionId, fields + StatusSuffix(status));
    return reply;
}

Reply DevDaemon::AnswerData(Connection& connection, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    const int32_t stream = r.Int32();
    bool present = false;
    const std::vector<uint8_t> data = r.Blob(&present);
    const uint64_t sequence = r.UInt64();
    Reply reply;
    reply.close = !r.ok();
    reply.message = NewReply(LRPC2_ID_CX_SESSION_DATA2);
    if (reply.close || reply.message == nullptr) return reply;
    // The status is taken before the recording check, so the script's queue for this id is
    // consumed on every data request either way.
    const int32_t status = TakeStatus(LRPC2_ID_CX_SESSION_DATA2);
    Lrpc2MsgAddInt32(reply.message, status);
    if (!recorder_.Records()) return reply;
    const char* name = StreamName(stream);
    std::string fields = "kind=data seq=" + std::to_string(sequence) +
                         " stream=" + (name != nullptr ? name : std::to_string(stream)) +
                         " length=" + std::to_string(data.size()) + " data=";
    // The line is built in place: the relay waits for this reply to every chunk it shows.
    if (present) {
        AppendEscapedBytes(data.data(), data.size(), &fields);
    } else {
        // A missing blob is written as null, distinct from a present empty one, which leaves data=
        // empty.
        fields += "null";
    }
    fields += StatusSuffix(status);
    recorder_.Append(connection.sessionId, fields);
    return reply;
}

Reply DevDaemon::AnswerWindowSize(Connection& connection, Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    std::string fields = "kind=winsize";
    // Read in wire order, with seq last, though the line prints seq first.
    const int32_t columns = r.Int32();
    const int32_t rows = r.Int32();
    const int32_t xPixels = r.Int32();
    const int32_t yPixels = r.Int32();
    fields += " seq=" + std::to_string(r.UInt64()) + " columns=" + std::to_string(columns) +
              " rows=" + std::to_string(rows) + " x-pixels=" + std::to_string(xPixels) +
              " y-pixels=" + std::to_string(yPixels);
    Reply reply;
    reply.close = !r.ok();
    reply.message = NewReply(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2);
    if (reply.close || reply.message == nullptr) return reply;
    const int32_t status = TakeStatus(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2);
    Lrpc2MsgAddInt32(reply.message, status);
    recorder_.Append(connection.sessionId, fields + StatusSuffix(status));
    return reply;
}

Reply DevDaemon::AnswerPasswdByUid(Lrpc2Message* request) {
    Lrpc2FieldReader r(request);
    const uint32_t uid = r.UInt32();
    Reply reply;
    reply.close = !r.ok();
    reply.message = NewReply(LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID);
    if (reply.close || reply.message == nullptr) return reply;
    const PasswdAnswer* entry = answers_.FindUid(uid);
    // Found: true followed by the seven passwd fields; not found: false alone.
    Lrpc2MsgAddBool(reply.message, entry != nullptr);
    if (entry != nullptr) {
        Lrpc2MsgAddString(reply.message, entry->name.c_str());
        Lrpc2MsgAddString(reply.message, entry->password.c_str());
        Lrpc2MsgAddUInt32(reply.message, entry->uid);
        Lrpc2MsgAddUInt32(reply.message, entry->gid);
        Lrpc2MsgAddString(reply.message, entry->gecos.c_str());
        Lrpc2MsgAddString(reply.message, entry->home.c_str());
        Lrpc2MsgAddString(reply.message, entry->shell.c_str());
    }
    return reply;
}
