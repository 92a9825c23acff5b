// The handshake and the frames of a client's byte stream, seen from the daemon.
#include <cstring>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_server.h"

Lrpc2HandshakeCheck Lrpc2CheckHandshake(const uint8_t* data, size_t size) {
    if (size < sizeof(uint32_t)) {
        // A wrong first byte already tells; there is no need to wait for the rest.
        const uint32_t word = LRPC2_CLIENT_PROTOCOL_WORD;
        return memcmp(data, &word, size) == 0 ? LRPC2_HANDSHAKE_INCOMPLETE : LRPC2_HANDSHAKE_WRONG;
    }
    uint32_t word = 0;
    memcpy(&word, data, sizeof(word));
    return word == LRPC2_CLIENT_PROTOCOL_WORD ? LRPC2_HANDSHAKE_OK : LRPC2_HANDSHAKE_WRONG;
}

int Lrpc2FindFrame(const uint8_t* data, size_t size, uint32_t maxFrame, size_t* frameLength) {
    *frameLength = 0;
    uint32_t header[2] = {0, 0};
    memcpy(header, data, size < sizeof(header) ? size : sizeof(header));
    const uint32_t magic = LRPC2_MAGIC;
    // Check the magic on what has arrived of it, so garbage is refused at its first byte.
    if (memcmp(data, &magic, size < sizeof(magic) ? size : sizeof(magic)) != 0) return LRPC2_BAD_MAGIC;
    if (size < sizeof(header)) return LRPC2_OK;
    if (header[1] < LRPC2_MIN_FRAME_SIZE || header[1] > maxFrame) return LRPC2_SOCKET_ERROR;
    if (size >= header[1]) *frameLength = header[1];
    return LRPC2_OK;
}

int Lrpc2FrameOfMessage(Lrpc2Message* msg, uint8_t** frame, uint32_t* length) {
    const int rc = Lrpc2MsgGetFrame(msg, frame, length);
    if (rc != LRPC2_OK) return rc;
    if (msg->reserve != LRPC2_FRAME_HEADER_SIZE) return LRPC2_INVALID_OPERATION;
    const uint32_t magic = LRPC2_MAGIC;
    memcpy(*frame, &magic, sizeof magic);
    memcpy(*frame + sizeof magic, length, sizeof *length);
    return LRPC2_OK;
}
