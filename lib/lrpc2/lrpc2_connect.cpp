// Opening a connection to the daemon: socket or descriptor pair, then the version handshake.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_io.h"

namespace {

// Longest path copied into sun_path. The address length covers only the copied bytes, with no
// terminating null.
constexpr size_t kMaxSocketPath = 107;
// Pause between connect attempts while the listener's backlog is full.
constexpr int kConnectRetryMs = 10;

// Keeps errno of the failure for callers that print it.
void closeKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Closes the descriptors and frees the connection without changing errno, so a caller printing
// strerror(errno) sees the failure's cause.
void releaseConnection(Lrpc2Connection* conn) {
    const int saved = errno;
    Lrpc2Close(conn);
    errno = saved;
}

int sendProtocolWord(Lrpc2Connection* conn, const Lrpc2Deadline& deadline) {
    const uint32_t word = LRPC2_CLIENT_PROTOCOL_WORD;
    // The word is sent as the raw bytes of a uint32_t, so in host byte order.
    return Lrpc2SendAll(conn->writeFd, conn->isSocket != 0, &word, sizeof word, deadline);
}

// Reads the daemon's answer to the protocol word; `refused` is the code for a wrong one.
int receiveHandshakeAnswer(Lrpc2Connection* conn, const Lrpc2Deadline& deadline, int refused) {
    uint32_t answer = 0;
    // The answer is never there the moment the word has gone: wait first rather than read for
    // an EAGAIN. The read below gives the outcome its code.
    if (!deadline.unlimited) {
        Lrpc2WaitForInputLookingFirst(conn->readFd, kReplyLookMicroseconds, deadline);
    }
    const int rc =
        Lrpc2ReceiveAll(conn->readFd, conn->isSocket != 0, &answer, sizeof answer, deadline);
    if (rc != LRPC2_OK) return rc;
    // Any answer other than the accept word yields the caller's refused code. That is
    // LRPC2_INVALID_OPERATION from Lrpc2ConnectFinish and LRPC2_CANNOT_OPEN_SOCKET from
    // Lrpc2ConnectPair.
    return answer == LRPC2_DAEMON_ACCEPT_WORD ? LRPC2_OK : refused;
}

// Sends the protocol word and reads the daemon's answer.
int handshake(Lrpc2Connection* conn, uint32_t timeout, int refused) {
    // One deadline covers both the send and the reply, so the time-out bounds the whole handshake.
    const Lrpc2Deadline deadline = Lrpc2DeadlineIn(timeout);
    const int rc = sendProtocolWord(conn, deadline);
    return rc != LRPC2_OK ? rc : receiveHandshakeAnswer(conn, deadline, refused);
}

// Connects the non-blocking socket within the time-out.
int connectSocket(int fd, const char* path, uint32_t timeout) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const size_t length = strnlen(path, kMaxSocketPath);
    memcpy(addr.sun_path, path, length);
    const auto addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const Lrpc2Deadline deadline = Lrpc2DeadlineIn(timeout);
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLength) == 0) {
            return LRPC2_OK;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            // The listener's backlog is full: nothing is in progress, so try again shortly.
            const int left = Lrpc2DeadlineRemainingMs(deadline);
            if (left == 0) return LRPC2_CONNECT_TIMEOUT;
            poll(nullptr, 0, left < 0 || left > kConnectRetryMs ? kConnectRetryMs : left);
            continue;
        }
        // The socket is non-blocking, so a connect that cannot finish at once reports EINPROGRESS
        // and is then waited on for writability.
        if (errno != EINPROGRESS) return LRPC2_SOCKET_ERROR;
        switch (Lrpc2WaitFor(fd, POLLOUT, deadline)) {
            case LRPC2_WAIT_READY: break;
            case LRPC2_WAIT_EXPIRED: return LRPC2_CONNECT_TIMEOUT;
            default: return LRPC2_SOCKET_ERROR;
        }
        int error = 0;
        socklen_t errorLength = sizeof error;
        // Writability only says the attempt ended; SO_ERROR tells whether it succeeded. Its value
        // is put in errno for callers that print it.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
            return LRPC2_SOCKET_ERROR;
        }
        if (error != 0) {
            errno = error;
            return LRPC2_SOCKET_ERROR;
        }
        return LRPC2_OK;
    }
}

}  // namespace

// First half of Lrpc2Connect. A null or relative path is refused before anything is allocated.
// After connecting, the protocol word is sent under a fresh connectTimeout deadline, and the
// daemon's answer is left unread for Lrpc2ConnectFinish.
Lrpc2Connection* Lrpc2ConnectBegin(const char* path, const Lrpc2MessageTable* table,
                                   uint32_t connectTimeout, int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    if (path == nullptr || path[0] != '/') {
        *code = LRPC2_NO_SOCKET_PATH;
        return nullptr;
    }
    // calloc zeroes every field not set below.
    auto* conn = static_cast<Lrpc2Connection*>(calloc(1, sizeof(Lrpc2Connection)));
    if (conn == nullptr) {
        *code = LRPC2_NO_MEMORY;
        return nullptr;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        free(conn);
        *code = LRPC2_CANNOT_OPEN_SOCKET;
        return nullptr;
    }
    conn->readFd = fd;
    conn->writeFd = fd;
    conn->table = table;
    conn->isSocket = 1;
    int rc = connectSocket(fd, path, connectTimeout);
    if (rc == LRPC2_OK) rc = sendProtocolWord(conn, Lrpc2DeadlineIn(connectTimeout));
    if (rc != LRPC2_OK) {
        releaseConnection(conn);
        *code = rc;
        return nullptr;
    }
    *code = LRPC2_OK;
    return conn;
}

// Reads the answer to the word sent by Lrpc2ConnectBegin, then enables SO_PASSCRED. On any failure
// the connection is released, so the caller must drop its pointer.
int Lrpc2ConnectFinish(Lrpc2Connection* conn, uint32_t handshakeTimeout) {
    if (conn == nullptr) return LRPC2_BAD_SESSION;
    int rc =
        receiveHandshakeAnswer(conn, Lrpc2DeadlineIn(handshakeTimeout), LRPC2_INVALID_OPERATION);
    if (rc == LRPC2_OK) {
        const int on = 1;
        if (setsockopt(conn->readFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
            rc = LRPC2_SOCKET_ERROR;
        }
    }
    if (rc != LRPC2_OK) releaseConnection(conn);
    return rc;
}

Lrpc2Connection* Lrpc2Connect(const char* path, const Lrpc2MessageTable* table,
                              uint32_t connectTimeout, uint32_t handshakeTimeout, int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    Lrpc2Connection* conn = Lrpc2ConnectBegin(path, table, connectTimeout, code);
    if (conn == nullptr) return nullptr;
    *code = Lrpc2ConnectFinish(conn, handshakeTimeout);
    return *code == LRPC2_OK ? conn : nullptr;
}

Lrpc2Connection* Lrpc2ConnectPair(int readFd, int writeFd, const Lrpc2MessageTable* table,
                                  uint32_t handshakeTimeout, int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    struct stat readStat;
    struct stat writeStat;
    // Descriptors that fail this check are left open. From the allocation on, the connection owns
    // them and closes them on failure.
    if (readFd < 0 || writeFd < 0 || fstat(readFd, &readStat) != 0 ||
        fstat(writeFd, &writeStat) != 0) {
        *code = LRPC2_NO_SOCKET_PATH;
        return nullptr;
    }
    auto* conn = static_cast<Lrpc2Connection*>(calloc(1, sizeof(Lrpc2Connection)));
    if (conn == nullptr) {
        closeKeepingErrno(readFd);
        if (writeFd != readFd) closeKeepingErrno(writeFd);
        *code = LRPC2_NO_MEMORY;
        return nullptr;
    }
    conn->readFd = readFd;
    conn->writeFd = writeFd;
    conn->table = table;
    // Only the write side decides isSocket. For a non-socket pair, Lrpc2Close closes both
    // descriptors.
    conn->isSocket = S_ISSOCK(writeStat.st_mode) ? 1 : 0;
    int rc = LRPC2_OK;
    if (Lrpc2SetNonBlocking(readFd, true) != 0 || Lrpc2SetNonBlocking(writeFd, true) != 0) {
        rc = LRPC2_SOCKET_ERROR;
    }
    if (rc == LRPC2_OK) rc = handshake(conn, handshakeTimeout, LRPC2_CANNOT_OPEN_SOCKET);
    if (rc != LRPC2_OK) {
        releaseConnection(conn);
        *code = rc;
        return nullptr;
    }
    *code = LRPC2_OK;
    return conn;
}

void Lrpc2Close(Lrpc2Connection* conn) {
    if (conn == nullptr) return;
    if (conn->readFd >= 0) close(conn->readFd);
    // A pair of plain descriptors owns both; a socket connection has one descriptor.
    if (!conn->isSocket && conn->writeFd >= 0 && conn->writeFd != conn->readFd) {
        close(conn->writeFd);
    }
    free(conn);
}

// Checks without blocking. A zero-time-out poll with no events means alive, and so do pending
// bytes. Readable with zero bytes pending is end of stream, and errors or a hang-up mean closed.
int Lrpc2IsAlive(Lrpc2Connection* conn) {
    if (conn == nullptr) return LRPC2_SOCKET_CLOSED;
    if (conn->isSocket) {
        sockaddr_un peer;
        socklen_t length = sizeof peer;
        // A socket with no peer address is already disconnected.
        if (getpeername(conn->readFd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            return LRPC2_SOCKET_CLOSED;
        }
        // A Unix socket keeps its peer's name after the peer has gone; look at the stream too.
    }
    pollfd pfd = {conn->readFd, POLLIN, 0};
    int n;
    do {
        n = poll(&pfd, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (pfd.revents & (POLLERR | POLLNVAL))) return LRPC2_SOCKET_CLOSED;
    if (n == 0) return LRPC2_OK;
    if (pfd.revents & POLLIN) {
        int pending = 0;
        if (ioctl(conn->readFd, FIONREAD, &pending) != 0 || pending == 0) return LRPC2_SOCKET_CLOSED;
        return LRPC2_OK;
    }
    return LRPC2_SOCKET_CLOSED;  // hang-up with nothing to read
}
