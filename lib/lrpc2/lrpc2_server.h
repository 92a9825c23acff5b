// The daemon side of the LRPC2 transport: the listening socket, the kernel's credentials of a
// client, the version handshake and cutting frames out of the bytes a client sent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct Lrpc2Message;

// Who is at the other end of a connection, as the kernel saw it when the client connected.
struct Lrpc2PeerCredentials {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

// Binds a Unix stream socket at `path` (a socket file left there is replaced), gives it `mode`
// and listens. 0 and *listenFd, or 400 (path empty or too long) / 401 (errno set).
int Lrpc2Listen(const char* path, mode_t mode, int backlog, bool nonBlocking, int* listenFd);

// 0, or 405 when the kernel does not tell (errno set).
int Lrpc2GetPeerCredentials(int fd, Lrpc2PeerCredentials* credentials);

// What the first bytes of a connection say: the client's protocol word 3 is answered with 1.
enum Lrpc2HandshakeCheck {
    LRPC2_HANDSHAKE_INCOMPLETE = 0,  // fewer than 4 bytes so far
    LRPC2_HANDSHAKE_OK = 1,          // the first 4 bytes are the client's word
    LRPC2_HANDSHAKE_WRONG = 2,       // anything else: not an LRPC2 client
};
Lrpc2HandshakeCheck Lrpc2CheckHandshake(const uint8_t* data, size_t size);

// Looks at the start of received bytes for one frame. 0 with *frameLength 0: more bytes are
// needed; 0 with *frameLength > 0: a whole frame of that length is there (its body is not
// validated yet). 413 for a wrong magic number, 405 for an announced length below the smallest
// frame or above `maxFrame`; such a stream cannot be resynchronised.
int Lrpc2FindFrame(const uint8_t* data, size_t size, uint32_t maxFrame, size_t* frameLength);

// Fills in the header of a completed message (magic and length in the reserved bytes) and
// gives the frame as it stands. 0, or the codec's code; 406 for a message built without the
// header reserve.
int Lrpc2FrameOfMessage(Lrpc2Message* msg, uint8_t** frame, uint32_t* length);
