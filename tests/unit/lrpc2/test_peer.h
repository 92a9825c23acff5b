// A tiny stand-in daemon for transport tests: listens on a socket in a private temporary
// directory and runs a script against each accepted connection on its own thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lrpc2test {

constexpr uint32_t kAccept = 1;

inline bool readExactly(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool writeExactly(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// For pipes, where send() does not apply.
inline bool writePipe(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Returns once the other side has hung up (or sent anything and then hung up).
inline void waitForHangUp(int fd) {
    char c;
    while (read(fd, &c, 1) > 0) {
    }
}

inline bool writeWord(int fd, uint32_t word) { return writeExactly(fd, &word, sizeof word); }

inline bool readWord(int fd, uint32_t* word) { return readExactly(fd, word, sizeof *word); }

// Reads one whole frame (header included); empty on end of stream or a bad header.
inline std::vector<uint8_t> readFrame(int fd) {
    uint32_t header[2];
    if (!readExactly(fd, header, sizeof header) || header[1] < 8 || header[1] > (1u << 24)) return {};
    std::vector<uint8_t> frame(header[1]);
    memcpy(frame.data(), header, sizeof header);
    if (!readExactly(fd, frame.data() + 8, frame.size() - 8)) return {};
    return frame;
}

// A frame from the bytes after the header: magic and length are put in front.
inline std::vector<uint8_t> frameOf(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame(8);
    const uint32_t magic = 0xABCD8012u;
    const auto length = static_cast<uint32_t>(body.size() + 8);
    memcpy(frame.data(), &magic, 4);
    memcpy(frame.data() + 4, &length, 4);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// The body of an empty message with `id`: the id and the end tag.
inline std::vector<uint8_t> emptyBody(uint16_t id) {
    return {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), 0};
}

class TestPeer {
public:
    using Script = std::function<void(int fd)>;

    TestPeer() {
        char dirTemplate[] = "/tmp/lrpc2-peer-XXXXXX";
        dir_ = mkdtemp(dirTemplate);
        path_ = dir_ + "/audit";
    }

    ~TestPeer() {
        stop();
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    const std::string& path() const { return path_; }

    // Accepts `connections` connections one after another and runs the script on each.
    void start(Script script, int connections = 1) {
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listenFd_, 8);
        thread_ = std::thread([this, script, connections] {
            for (int i = 0; i < connections; ++i) {
                const int fd = accept(listenFd_, nullptr, nullptr);
                if (fd < 0) return;
                script(fd);
                close(fd);
            }
        });
    }

    void stop() {
        if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listenFd_ >= 0) close(listenFd_);
        listenFd_ = -1;
    }

private:
    std::string dir_;
    std::string path_;
    int listenFd_ = -1;
    std::thread thread_;
};

// Answers the handshake with `answer`; true when the client's word was 3.
inline bool acceptHandshake(int fd, uint32_t answer = 1) {
    uint32_t word = 0;
    if (!readWord(fd, &word)) return false;
    writeWord(fd, answer);
    return word == 3;
}

}  // namespace lrpc2test
