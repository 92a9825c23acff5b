// The client side of the LRPC2 transport: connect with the version handshake, send a frame,
// receive the reply, answer the daemon's process authentication.
#pragma once

#include <cstddef>
#include <cstdint>

struct Lrpc2Message;
struct Lrpc2MessageTable;

// Transport result codes; codec codes 200-205 pass through unchanged.
enum Lrpc2Code {
    LRPC2_OK = 0,
    LRPC2_NO_SOCKET_PATH = 400,
    LRPC2_CANNOT_OPEN_SOCKET = 401,
    LRPC2_WRONG_PROTOCOL = 402,
    LRPC2_TABLE_MISMATCH = 403,
    LRPC2_SOCKET_CLOSED = 404,
    LRPC2_SOCKET_ERROR = 405,
    LRPC2_INVALID_OPERATION = 406,
    LRPC2_NO_MEMORY = 407,
    LRPC2_TIMEOUT = 408,
    LRPC2_AUTH_FAILED = 409,
    LRPC2_IDENTITY_UNKNOWN = 410,
    LRPC2_BAD_SESSION = 411,
    LRPC2_TIMEOUT_REQUIRED = 412,
    LRPC2_BAD_MAGIC = 413,
    LRPC2_STORAGE_LOW = 414,
    LRPC2_CANNOT_OPEN_FILE = 415,
    LRPC2_FILE_ERROR = 416,
    LRPC2_CONNECT_TIMEOUT = 418,
};

constexpr uint32_t LRPC2_CLIENT_PROTOCOL_WORD = 3;
constexpr uint32_t LRPC2_DAEMON_ACCEPT_WORD = 1;
// Largest reply frame the client accepts; a longer announced length is a bad frame (405).
constexpr uint32_t LRPC2_MAX_FRAME_SIZE = 4u * 1024u * 1024u;

struct Lrpc2Connection {
    int32_t readFd;
    int32_t writeFd;  // the same socket as readFd for a socket connection
    const Lrpc2MessageTable* table;
    uint32_t isSocket;  // 1: sendmsg/recvmsg; 0: write/read
    uint32_t spare;
};

// Path must be absolute (else 400, before any socket exists). The socket stays non-blocking.
Lrpc2Connection* Lrpc2Connect(const char* path, const Lrpc2MessageTable* table,
                              uint32_t connectTimeout, uint32_t handshakeTimeout, int* code);
// Lrpc2Connect in two halves, so that a caller can go on with other work while the daemon wakes
// for it: the first connects and sends the protocol word, the second reads the daemon's answer
// (within the handshake time-out, counted from its call) and gives the connection's code. A
// failed second half has closed the connection.
Lrpc2Connection* Lrpc2ConnectBegin(const char* path, const Lrpc2MessageTable* table,
                                   uint32_t connectTimeout, int* code);
int Lrpc2ConnectFinish(Lrpc2Connection* conn, uint32_t handshakeTimeout);
// Over two open descriptors, owned by the connection from then on; a failed handshake closes
// them. An invalid descriptor gives 400 and nothing is closed.
Lrpc2Connection* Lrpc2ConnectPair(int readFd, int writeFd, const Lrpc2MessageTable* table,
                                  uint32_t handshakeTimeout, int* code);
void Lrpc2Close(Lrpc2Connection* conn);

// Writes all bytes / reads exactly `length` bytes. A time-out of 0 waits without limit.
int Lrpc2SendBytes(int fd, bool isSocket, const void* data, size_t length, uint32_t timeout);
int Lrpc2ReceiveBytes(int fd, bool isSocket, void* data, size_t length, uint32_t timeout);

// Fills in the header of a completed message and sends the frame as it stands.
int Lrpc2SendMessage(Lrpc2Connection* conn, Lrpc2Message* msg, uint32_t timeout);
// Reads one frame (announced length 11 .. LRPC2_MAX_FRAME_SIZE, right magic) and parses it.
Lrpc2Message* Lrpc2ReceiveMessage(Lrpc2Connection* conn, uint32_t timeout, int* code);

// Sends a completed request and returns the reply (owned by the caller), answering id-3
// authentication challenges on the way. Null with *code 0 for a one-way request.
Lrpc2Message* Lrpc2Exchange(Lrpc2Connection* conn, Lrpc2Message* request, uint32_t timeout,
                            int* code);
// 0 while the peer is there, 404 once it has gone.
int Lrpc2IsAlive(Lrpc2Connection* conn);
// Text of a transport code 400-418 (or a codec code 200-205); null for any other.
const char* Lrpc2ErrorText(int code);
