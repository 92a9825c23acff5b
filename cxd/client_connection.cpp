/*
 * Turns bytes fed from one client into answered requests. Feed appends to in_ and calls Process.
 * Process first checks the handshake word and queues the accept word. Then, while no reply waits,
 * it cuts one frame, parses it against the message table, passes it to requests_.Answer and
 * appends the framed reply to out_. Consumed bytes leave in_ only at the end, so a frame that has
 * not arrived whole stays for the next Feed. Refuse logs the peer and the reason and returns
 * false, which tells the caller to close.
 */
#include "client_connection.h"

#include <cstring>

#include "daemon_log.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2/lrpc2_server.h"

namespace cxd {

// Always returns false, so callers can write `return Refuse(...)` or `ok = Refuse(...)` and the
// connection is closed with the peer's serial, uid and pid in the log.
bool ClientConnection::Refuse(const char* why) {
    Log(kWarning, "connection %llu (uid %u pid %d): %s; closing it", static_cast<unsigned long long>(info_.serial),
        static_cast<unsigned>(info_.peer.uid), static_cast<int>(info_.peer.pid), why);
    return false;
}

// Bytes are appended even while a reply is pending; Process answers none of them until out_ has
// been emptied through Sent.
bool ClientConnection::Feed(const uint8_t* bytes, size_t length) {
    in_.insert(in_.end(), bytes, bytes + length);
    return Process();
}

bool ClientConnection::Process() {
    size_t used = 0;
    bool ok = true;
    if (!handshaken_) {
        switch (Lrpc2CheckHandshake(in_.data(), in_.size())) {
            // Too few bytes to judge: keep them and wait for more.
            case LRPC2_HANDSHAKE_INCOMPLETE: return true;
            case LRPC2_HANDSHAKE_WRONG: return Refuse("bytes before the handshake are not the protocol word");
            case LRPC2_HANDSHAKE_OK: break;
        }
        // The accept word now sits in out_, so the loop below does not run on this call. Frames
        // that came with the handshake wait until the word is sent and Process is called again.
        handshaken_ = true;
        nextSoon_ = true;
        used = sizeof(uint32_t);
        const uint32_t accept = LRPC2_DAEMON_ACCEPT_WORD;
        out_.append(reinterpret_cast<const char*>(&accept), sizeof(accept));
    }
    // One request at a time: the next is read once the reply to this one has gone.
    while (ok && out_.empty()) {
        size_t frameLength = 0;
        // Looks at the bytes after what this call already used, with kMaxRequestFrame as the
        // limit; a zero frameLength with LRPC2_OK means the frame is not whole yet.
        const int rc = Lrpc2FindFrame(in_.data() + used, in_.size() - used, kMaxRequestFrame, &frameLength);
        if (rc == LRPC2_BAD_MAGIC) {
            ok = Refuse("a frame without the magic number");
            break;
        }
        if (rc != LRPC2_OK) {
            ok = Refuse("a frame length out of bounds");
            break;
        }
        // Partial frame: its bytes stay in in_ for the next Feed.
        if (frameLength == 0) break;
        int code = 0;
        Lrpc2Message* request = Lrpc2MsgParse(in_.data() + used, frameLength, true, Lrpc2GetMessageTable(),
                                              LRPC2_FRAME_HEADER_SIZE, &code);
        // Advanced before the parse result is checked; on refusal the connection closes anyway.
        used += frameLength;
        if (request == nullptr) {
            ok = Refuse("a frame whose fields do not validate");
            break;
        }
        uint16_t id = 0;
        Lrpc2MsgGetId(request, &id);
        // False only after a session-stream message, which is what NextRequestSoon reports.
        nextSoon_ = !Lrpc2IsSessionStream(id);
        Lrpc2Message* reply = requests_.Answer(info_, request);
        Lrpc2MsgFree(request);
        uint8_t* frame = nullptr;
        uint32_t replyLength = 0;
        // A failed answer or framing closes the connection without a Refuse log line.
        if (reply == nullptr || Lrpc2MsgComplete(reply) != 0 ||
            Lrpc2FrameOfMessage(reply, &frame, &replyLength) != LRPC2_OK) {
            Lrpc2MsgFree(reply);
            ok = false;
            break;
        }
        // out_ is now non-empty, so the loop stops after this one reply.
        out_.append(reinterpret_cast<const char*>(frame), replyLength);
        Lrpc2MsgFree(reply);
    }
    // Erased once, after the loop, so offsets into in_ stay valid while frames are cut; a
    // handshake alone removes the four-byte word.
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(used));
    return ok;
}

}  // namespace cxd
