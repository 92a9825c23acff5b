// Sending a request frame and reading the reply, with the daemon's authentication round trip.
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_io.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2/lrpc2_release.h"
#include "lrpc2/lrpc2_server.h"

namespace {

// A daemon that keeps challenging would otherwise hold the client for ever.
constexpr int kMaxAuthRounds = 8;

int sendFrame(Lrpc2Connection* conn, Lrpc2Message* msg, const Lrpc2Deadline& deadline) {
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    const int rc = Lrpc2FrameOfMessage(msg, &frame, &length);
    if (rc != LRPC2_OK) return rc;
    return Lrpc2SendAllInMode(conn->writeFd, conn->isSocket != 0, frame, length, deadline);
}

// Replies are short: a read of this size usually takes the whole frame in one call.
constexpr size_t kShortFrame = 256;

// `isReply`: the frame answers a request of ours, so nothing follows it and a read may take more
// than the header. A frame read for its own sake is read exactly, whatever comes after it.
// `lookMicroseconds`: how long to look for it before sleeping.
Lrpc2Message* receiveFrame(Lrpc2Connection* conn, const Lrpc2Deadline& deadline, bool isReply,
                           int lookMicroseconds, int* code) {
    uint8_t head[kShortFrame];
    // A reply is seldom there the moment the request has gone: waiting first spares a read that
    // would only say EAGAIN. Whatever the wait says, the reads below give the outcome its code.
    if (!deadline.unlimited) {
        Lrpc2WaitForInputLookingFirst(conn->readFd, lookMicroseconds, deadline);
    }
    // Bytes beyond a reply's announced frame mean a daemon out of step, a broken stream.
    const size_t headerSize = 2 * sizeof(uint32_t);
    size_t got = 0;
    int rc = Lrpc2ReceiveSomeInMode(conn->readFd, conn->isSocket != 0, head, headerSize,
                                    isReply ? sizeof head : headerSize, deadline, &got);
    if (rc != LRPC2_OK) {
        explicit_bzero(head, sizeof head);
        *code = rc;
        return nullptr;
    }
    uint32_t header[2];
    memcpy(header, head, sizeof header);
    const uint32_t length = header[1];
    if (header[0] != LRPC2_MAGIC || length < LRPC2_MIN_FRAME_SIZE || length > LRPC2_MAX_FRAME_SIZE ||
        got > length) {
        explicit_bzero(head, sizeof head);
        *code = LRPC2_SOCKET_ERROR;
        return nullptr;
    }
    auto* frame = static_cast<uint8_t*>(malloc(length));
    if (frame == nullptr) {
        explicit_bzero(head, sizeof head);
        *code = LRPC2_NO_MEMORY;
        return nullptr;
    }
    memcpy(frame, head, got);
    explicit_bzero(head, sizeof head);
    rc = Lrpc2ReceiveAllInMode(conn->readFd, conn->isSocket != 0, frame + got, length - got,
                               deadline);
    if (rc == LRPC2_OK) {
        Lrpc2Message* reply = Lrpc2MsgParse(frame, length, false, conn->table,
                                            LRPC2_FRAME_HEADER_SIZE, &rc);
        if (reply != nullptr) {
            *code = LRPC2_OK;
            return reply;
        }
        rc = rc == LRPC2_MSG_NO_MEMORY ? LRPC2_NO_MEMORY : LRPC2_SOCKET_ERROR;
    }
    // Whatever arrived may be part of a sensitive reply.
    Lrpc2ReleaseBlock(frame, length, true);
    *code = rc;
    return nullptr;
}

// The blocking mode of both descriptors for one request and its reply, set once.
struct ConnectionModeGuards {
    Lrpc2BlockingModeGuard write;
    std::optional<Lrpc2BlockingModeGuard> read;
    ConnectionModeGuards(const Lrpc2Connection* conn, const Lrpc2Deadline& deadline)
        : write(conn->writeFd, conn->isSocket != 0, deadline) {
        if (conn->readFd != conn->writeFd) read.emplace(conn->readFd, conn->isSocket != 0, deadline);
    }
};

bool isAuthChallenge(const Lrpc2Message* reply) {
    uint16_t id = 0;
    return Lrpc2MsgGetId(reply, &id) == LRPC2_OK && id == LRPC2_ID_PROCESS_AUTH_CHALLENGE2;
}

// The session's data stream is awaited asleep: the relay shares the processors with the shell
// whose output it carries, and looking would take time from it. Other requests come one after
// another while a process starts, and their replies are worth meeting awake.
int replyLookMicroseconds(const Lrpc2Message* request) {
    uint16_t id = 0;
    if (Lrpc2MsgGetId(request, &id) != LRPC2_OK) return 0;
    return Lrpc2IsSessionStream(id) ? 0 : kReplyLookMicroseconds;
}

Lrpc2Message* roundTrip(Lrpc2Connection* conn, Lrpc2Message* request, uint32_t timeout,
                        int* code) {
    const Lrpc2Deadline deadline = Lrpc2DeadlineIn(timeout);
    const ConnectionModeGuards mode(conn, deadline);
    const int rc = sendFrame(conn, request, deadline);
    if (rc != LRPC2_OK) {
        *code = rc;
        return nullptr;
    }
    if (Lrpc2MsgIsOneWay(request) == 1) {
        *code = LRPC2_OK;
        return nullptr;
    }
    return receiveFrame(conn, deadline, true, replyLookMicroseconds(request), code);
}

}  // namespace

int Lrpc2SendMessage(Lrpc2Connection* conn, Lrpc2Message* msg, uint32_t timeout) {
    if (conn == nullptr) return LRPC2_BAD_SESSION;
    if (msg == nullptr) return LRPC2_INVALID_OPERATION;
    const Lrpc2Deadline deadline = Lrpc2DeadlineIn(timeout);
    const ConnectionModeGuards mode(conn, deadline);
    return sendFrame(conn, msg, deadline);
}

Lrpc2Message* Lrpc2ReceiveMessage(Lrpc2Connection* conn, uint32_t timeout, int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    if (conn == nullptr) {
        *code = LRPC2_BAD_SESSION;
        return nullptr;
    }
    const Lrpc2Deadline deadline = Lrpc2DeadlineIn(timeout);
    const ConnectionModeGuards mode(conn, deadline);
    return receiveFrame(conn, deadline, false, 0, code);
}

Lrpc2Message* Lrpc2Exchange(Lrpc2Connection* conn, Lrpc2Message* request, uint32_t timeout,
                            int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    if (conn == nullptr) {
        *code = LRPC2_BAD_SESSION;
        return nullptr;
    }
    if (request == nullptr) {
        *code = LRPC2_INVALID_OPERATION;
        return nullptr;
    }
    Lrpc2Message* reply = roundTrip(conn, request, timeout, code);
    for (int round = 0; reply != nullptr && isAuthChallenge(reply); ++round) {
        Lrpc2MsgFree(reply);
        if (round == kMaxAuthRounds) {
            *code = LRPC2_AUTH_FAILED;
            return nullptr;
        }
        // Answering with an empty id-3 message lets the kernel attach our credentials.
        Lrpc2Message* answer =
            Lrpc2MsgCreate(LRPC2_ID_PROCESS_AUTH_CHALLENGE2, conn->table, LRPC2_FRAME_HEADER_SIZE, code);
        if (answer == nullptr) {
            if (*code == LRPC2_MSG_NO_MEMORY) *code = LRPC2_NO_MEMORY;
            return nullptr;
        }
        *code = Lrpc2MsgComplete(answer);
        reply = *code == LRPC2_OK ? roundTrip(conn, answer, timeout, code) : nullptr;
        Lrpc2MsgFree(answer);
    }
    return reply;
}
