// Listening for clients and learning who they are.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_server.h"

int Lrpc2Listen(const char* path, mode_t mode, int backlog, bool nonBlocking, int* listenFd) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero; with Linux's 108-byte sun_path, at most
    // 107 characters are accepted.
    if (path == nullptr || path[0] == '\0' || strlen(path) >= sizeof(address.sun_path)) {
        return LRPC2_NO_SOCKET_PATH;
    }
    // No terminator is copied; the zero-initialised address supplies it.
    memcpy(address.sun_path, path, strlen(path));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return LRPC2_CANNOT_OPEN_SOCKET;
    struct stat old {};
    // Only a socket is removed, so any other file at the path stays and bind then fails.
    if (lstat(path, &old) == 0 && S_ISSOCK(old.st_mode)) unlink(path);  // left by an earlier run
    // Bind under a tight umask so no client can connect before the mode is set.
    const mode_t savedMask = umask(0177);
    // Under umask 0177 the socket file is created with mode 0600 at most until chmod applies the
    // requested mode.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    umask(savedMask);
    if (!bound || chmod(path, mode) != 0 || listen(fd, backlog) != 0) {
        // close can overwrite errno, and callers read errno after code 401.
        const int saved = errno;
        close(fd);
        errno = saved;
        return LRPC2_CANNOT_OPEN_SOCKET;
    }
    *listenFd = fd;
    return LRPC2_OK;
}

int Lrpc2GetPeerCredentials(int fd, Lrpc2PeerCredentials* credentials) {
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    // A reply shorter than struct ucred is refused rather than filling the credentials only in
    // part.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
        return LRPC2_SOCKET_ERROR;
    }
    credentials->pid = peer.pid;
    credentials->uid = peer.uid;
    credentials->gid = peer.gid;
    return LRPC2_OK;
}
