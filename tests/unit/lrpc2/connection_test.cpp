// The client transport against a tiny stand-in daemon on a socket in a temporary directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2/lrpc2_server.h"
#include "test_peer.h"

namespace {

using lrpc2test::acceptHandshake;
using lrpc2test::emptyBody;
using lrpc2test::frameOf;
using lrpc2test::kAccept;
using lrpc2test::readFrame;
using lrpc2test::TestPeer;
using lrpc2test::writeExactly;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Every test uses the protocol's own table except the one-way test, which builds its own.
const Lrpc2MessageTable* table() { return Lrpc2GetMessageTable(); }

// Counts open descriptors by listing /proc/self/fd and skipping the dot entries; the directory's
// own descriptor is counted on every call alike, so two counts still compare.
int openDescriptors() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

// F_GETFD fails with -1 on a descriptor that is not open, which is how tests check that the
// library closed one.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Builds a completed request with no arguments; the reserve of 8 gives the room for the header
// that sending needs.
Lrpc2Message* request(uint32_t id) {
    int code = 0;
    Lrpc2Message* msg = Lrpc2MsgCreate(id, table(), 8, &code);
    EXPECT_EQ(Lrpc2MsgComplete(msg), 0);
    return msg;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Connects to the peer, which must accept the handshake.
Lrpc2Connection* connectTo(const TestPeer& peer, uint32_t timeout = 5) {
    int code = -1;
    // The same value is passed as both time-outs, and the code must come back as 0.
    Lrpc2Connection* conn = Lrpc2Connect(peer.path().c_str(), table(), timeout, timeout, &code);
    EXPECT_EQ(code, 0);
    return conn;
}

TEST(Lrpc2Connect, RelativeOrMissingPathIsRefusedBeforeAnySocketExists) {
    const int before = openDescriptors();
    // A relative path, an empty one and a null pointer each give 400 ("Socket path does not
    // exist") before any socket is made, so the descriptor count stays unchanged.
    for (const char* path : {"var/zandrelcx/audit", "", static_cast<const char*>(nullptr)}) {
        int code = 0;
        EXPECT_EQ(Lrpc2Connect(path, table(), 1, 1, &code), nullptr);
        EXPECT_EQ(code, 400);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Lrpc2Connect, NoListenerIsASocketError) {
    int code = 0;
    // The path is absolute but nothing listens there, so this gets 405 ("Socket error"), not the
    // 400 given for unusable paths.
    EXPECT_EQ(Lrpc2Connect("/tmp/lrpc2-no-such-dir/audit", table(), 1, 1, &code), nullptr);
    EXPECT_EQ(code, 405);
}

TEST(Lrpc2Connect, ListenerWithAFullBacklogGivesTheConnectTimeOut) {
    char dirTemplate[] = "/tmp/lrpc2-full-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string path = dir + "/audit";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);  // never accepts
    // The non-blocking filler takes the pending slot the listener admits, so the library's connect
    // cannot complete and has to end at its 1-second connect time-out with 418.
    const int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int code = 0;
    const auto start = Clock::now();
    EXPECT_EQ(Lrpc2Connect(path.c_str(), table(), 1, 1, &code), nullptr);
    const double took = secondsSince(start);
    EXPECT_EQ(code, 418);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.0);
    close(filler);
    close(listener);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(Lrpc2Connect, HandshakeSendsThreeAndEnablesCredentialPassing) {
    TestPeer peer;
    bool sawThree = false;
    peer.start([&](int fd) { sawThree = acceptHandshake(fd); });
    Lrpc2Connection* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    int on = 0;
    socklen_t len = sizeof on;
    // A connected socket uses one descriptor for both directions, with credential passing enabled
    // and non-blocking mode set.
    ASSERT_EQ(getsockopt(conn->readFd, SOL_SOCKET, SO_PASSCRED, &on, &len), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(conn->readFd, conn->writeFd);
    EXPECT_EQ(conn->isSocket, 1u);
    EXPECT_TRUE(fcntl(conn->readFd, F_GETFL) & O_NONBLOCK);
    Lrpc2Close(conn);
    peer.stop();
    EXPECT_TRUE(sawThree);
}

TEST(Lrpc2Connect, WrongHandshakeAnswerIsRefusedAndTheSocketClosed) {
    const int before = openDescriptors();
    TestPeer peer;
    bool sawEof = false;
    peer.start([&](int fd) {
        // 7 is not the accepting answer, so the client gives up with 406 and closes its socket,
        // which the peer reads as end of file.
        acceptHandshake(fd, 7);
        char c;
        sawEof = read(fd, &c, 1) == 0;  // the client must hang up
    });
    int code = 0;
    EXPECT_EQ(Lrpc2Connect(peer.path().c_str(), table(), 2, 2, &code), nullptr);
    EXPECT_EQ(code, 406);
    peer.stop();  // closes the peer's descriptors, so only the client's could remain
    EXPECT_TRUE(sawEof);
    EXPECT_EQ(openDescriptors(), before);
}

// The first half returns with the word sent and no answer read; the second reads the answer
// within its own time-out, and a failed second half leaves nothing open.
TEST(Lrpc2ConnectBegin, SendsTheWordAndLeavesTheAnswerToTheSecondHalf) {
    struct Case {
        const char* what;
        int answerAfterMs;  // -1: never
        uint32_t answer;
        int finishCode;
    };
    // In the first case the answer is waiting before Finish starts; in the second it comes 300 ms
    // into Finish's 1-second time-out; in the last none comes, so Finish must wait about a second.
    const Case cases[] = {
        {"answer before the second half", 0, kAccept, LRPC2_OK},
        {"answer during the second half", 300, kAccept, LRPC2_OK},
        {"wrong answer", 0, 7, LRPC2_INVALID_OPERATION},
        {"no answer", -1, 0, LRPC2_TIMEOUT},
    };
    for (const Case& c : cases) {
        const int before = openDescriptors();
        TestPeer peer;
        bool sawThree = false;
        std::atomic<bool> wordSeen{false};
        // The lambda holds c by reference, which stays valid because peer.stop() runs before the
        // loop moves on.
        peer.start([&](int fd) {
            uint32_t word = 0;
            sawThree = lrpc2test::readExactly(fd, &word, sizeof word) && word == 3;
            wordSeen = true;
            if (c.answerAfterMs < 0) {
                lrpc2test::waitForHangUp(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(c.answerAfterMs));
            writeExactly(fd, &c.answer, sizeof c.answer);
            lrpc2test::waitForHangUp(fd);
        });
        int code = -1;
        Lrpc2Connection* conn = Lrpc2ConnectBegin(peer.path().c_str(), table(), 2, &code);
        ASSERT_NE(conn, nullptr) << c.what;
        EXPECT_EQ(code, LRPC2_OK) << c.what;
        // Waits up to about 2 s for the peer to see the word, which shows that Lrpc2ConnectBegin
        // sent it before returning.
        for (int waited = 0; waited < 2000 && !wordSeen; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(sawThree) << c.what << ": the word is sent by the first half";
        const auto start = Clock::now();
        EXPECT_EQ(Lrpc2ConnectFinish(conn, 1), c.finishCode) << c.what;
        if (c.finishCode == LRPC2_TIMEOUT) {
            EXPECT_GE(secondsSince(start), 0.9) << c.what;
        }
        // Only a successful finish leaves a connection to close; after a failed one the descriptor
        // count below shows nothing was left open.
        if (c.finishCode == LRPC2_OK) {
            int on = 0;
            socklen_t len = sizeof on;
            ASSERT_EQ(getsockopt(conn->readFd, SOL_SOCKET, SO_PASSCRED, &on, &len), 0);
            EXPECT_EQ(on, 1) << c.what;
            Lrpc2Close(conn);
        }
        peer.stop();
        EXPECT_EQ(openDescriptors(), before) << c.what;
    }
    // Finish with no connection gives LRPC2_BAD_SESSION, and Begin refuses a relative path as
    // Lrpc2Connect does.
    EXPECT_EQ(Lrpc2ConnectFinish(nullptr, 1), LRPC2_BAD_SESSION);
    int code = 0;
    EXPECT_EQ(Lrpc2ConnectBegin("relative/path", table(), 1, &code), nullptr);
    EXPECT_EQ(code, LRPC2_NO_SOCKET_PATH);
}

TEST(Lrpc2ConnectPair, WrongHandshakeAnswerGives401AndClosesBoth) {
    int toPeer[2];
    int fromPeer[2];
    ASSERT_EQ(pipe(toPeer), 0);
    ASSERT_EQ(pipe(fromPeer), 0);
    // The answer is written before connecting so ConnectPair finds it at once; 2 is not accepted,
    // and the pair variant reports 401 ("Cannot open socket"), not the 406 of the socket variant.
    const uint32_t answer = 2;
    ASSERT_EQ(write(fromPeer[1], &answer, sizeof answer), 4);
    int code = 0;
    EXPECT_EQ(Lrpc2ConnectPair(fromPeer[0], toPeer[1], table(), 1, &code), nullptr);
    EXPECT_EQ(code, 401);
    EXPECT_FALSE(isOpen(fromPeer[0]));
    EXPECT_FALSE(isOpen(toPeer[1]));
    uint32_t word = 0;
    // The word 3 was still sent before the answer was read.
    EXPECT_EQ(read(toPeer[0], &word, 4), 4);
    EXPECT_EQ(word, 3u);
    close(toPeer[0]);
    close(fromPeer[1]);
}

TEST(Lrpc2ConnectPair, InvalidDescriptorGives400) {
    int code = 0;
    // -1 is never a descriptor, and 987 is assumed not to be open in the test process; either side
    // being invalid gives 400.
    EXPECT_EQ(Lrpc2ConnectPair(-1, 1, table(), 1, &code), nullptr);
    EXPECT_EQ(code, 400);
    EXPECT_EQ(Lrpc2ConnectPair(0, 987, table(), 1, &code), nullptr);
    EXPECT_EQ(code, 400);
}

TEST(Lrpc2ConnectPair, ExchangesOverPipes) {
    int toPeer[2];
    int fromPeer[2];
    ASSERT_EQ(pipe(toPeer), 0);
    ASSERT_EQ(pipe(fromPeer), 0);
    std::thread peer([&] {
        uint32_t word;
        lrpc2test::readExactly(toPeer[0], &word, 4);
        lrpc2test::writePipe(fromPeer[1], &lrpc2test::kAccept, 4);
        readFrame(toPeer[0]);
        // The reply body is id 10, tag 2 and a 4-byte little-endian 9, which is read back below as
        // an int32.
        const Bytes reply = frameOf({0x0A, 0x00, 2, 9, 0, 0, 0, 0});
        lrpc2test::writePipe(fromPeer[1], reply.data(), reply.size());
    });
    int code = -1;
    Lrpc2Connection* conn = Lrpc2ConnectPair(fromPeer[0], toPeer[1], table(), 2, &code);
    ASSERT_NE(conn, nullptr);
    // A pair of pipes is not a socket, so isSocket stays 0.
    EXPECT_EQ(conn->isSocket, 0u);
    Lrpc2Message* req = request(10);
    Lrpc2Message* reply = Lrpc2Exchange(conn, req, 2, &code);
    EXPECT_EQ(code, 0);
    int32_t value = 0;
    EXPECT_EQ(Lrpc2MsgGetInt32(reply, &value), 0);
    EXPECT_EQ(value, 9);
    peer.join();
    Lrpc2MsgFree(reply);
    Lrpc2MsgFree(req);
    // Close closes both descriptors handed to ConnectPair; the test closes only the ends it kept.
    Lrpc2Close(conn);
    EXPECT_FALSE(isOpen(fromPeer[0]));
    EXPECT_FALSE(isOpen(toPeer[1]));
    close(toPeer[0]);
    close(fromPeer[1]);
}

TEST(Lrpc2Exchange, SendsTheFrameWithItsHeaderAndReturnsTheReply) {
    TestPeer peer;
    Bytes seen;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        seen = readFrame(fd);
        // Tag 3 followed by 0x2A is read back as the uint32 42.
        const Bytes reply = frameOf({0x0A, 0x00, 3, 0x2A, 0, 0, 0, 0});
        writeExactly(fd, reply.data(), reply.size());
    });
    Lrpc2Connection* conn = connectTo(peer);
    Lrpc2Message* req = request(10);
    int code = -1;
    Lrpc2Message* reply = Lrpc2Exchange(conn, req, 5, &code);
    ASSERT_EQ(code, 0);
    uint32_t value = 0;
    EXPECT_EQ(Lrpc2MsgGetUInt32(reply, &value), 0);
    EXPECT_EQ(value, 42u);
    peer.stop();
    // The frame for an empty request is the magic 0xABCD8012 and the length 11, both
    // little-endian, then id 10 as two little-endian bytes and one zero byte; the length counts
    // the 8 header bytes too.
    EXPECT_EQ(seen, (Bytes{0x12, 0x80, 0xCD, 0xAB, 0x0B, 0, 0, 0, 0x0A, 0x00, 0x00}));
    Lrpc2MsgFree(reply);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
}

struct BadReply {
    const char* name;
    Bytes bytes;
};

// Each parameter is one malformed reply, fed to the same exchange.
class Lrpc2BadReply : public ::testing::TestWithParam<BadReply> {};

TEST_P(Lrpc2BadReply, IsASocketErrorWithNoReply) {
    TestPeer peer;
    const Bytes bytes = GetParam().bytes;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        readFrame(fd);
        writeExactly(fd, bytes.data(), bytes.size());
        lrpc2test::waitForHangUp(fd);  // hold the connection until the client is done
    });
    Lrpc2Connection* conn = connectTo(peer);
    Lrpc2Message* req = request(10);
    int code = -1;
    const auto start = Clock::now();
    // Every bad reply fails the exchange with 405 and no reply message.
    EXPECT_EQ(Lrpc2Exchange(conn, req, 3, &code), nullptr);
    EXPECT_EQ(code, 405);
    EXPECT_LT(secondsSince(start), 2.0);  // refused from the header, no waiting for a body
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
}

// Writes magic and length in host byte order; the header test expects little-endian bytes, so
// these match what the library sends on such a host.
Bytes header(uint32_t magic, uint32_t length) {
    Bytes b(8);
    memcpy(b.data(), &magic, 4);
    memcpy(b.data() + 4, &length, 4);
    return b;
}

Bytes withBody(Bytes head, const Bytes& body) {
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

// 0x1280CDAB is the magic with its bytes reversed; 10 is one below the 11 bytes of a frame with an
// empty body; the 12-byte frames carry one byte more than the id, and the tag 9 lies above 8.
INSTANTIATE_TEST_SUITE_P(
    Replies, Lrpc2BadReply,
    ::testing::Values(BadReply{"BadMagic", withBody(header(0x12345678, 11), {10, 0, 0})},
                      BadReply{"OtherByteOrderMagic", withBody(header(0x1280CDAB, 11), {10, 0, 0})},
                      BadReply{"LengthBelowEleven", header(0xABCD8012, 10)},
                      BadReply{"LengthZero", header(0xABCD8012, 0)},
                      BadReply{"LengthBeyondLimit", header(0xABCD8012, 0xFFFFFFF0)},
                      BadReply{"BodyFailsValidation", withBody(header(0xABCD8012, 12), {10, 0, 0, 0})},
                      BadReply{"TagAboveEight", withBody(header(0xABCD8012, 12), {10, 0, 9, 0})},
                      // A second frame behind the reply: the daemon is out of step.
                      BadReply{"TwoRepliesAtOnce",
                               withBody(withBody(header(0xABCD8012, 11), {10, 0, 0}),
                                        withBody(header(0xABCD8012, 11), {10, 0, 0}))}),
    [](const ::testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

TEST(Lrpc2Exchange, AuthenticationChallengeIsAnsweredWithOneEmptyIdThreeMessage) {
    TestPeer peer;
    Bytes first;
    Bytes answer;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        first = readFrame(fd);
        // A frame with id 3 and an empty body is the challenge; the client answers it and then
        // waits again for the reply to its request.
        Bytes challenge = frameOf(emptyBody(3));
        writeExactly(fd, challenge.data(), challenge.size());
        answer = readFrame(fd);
        const Bytes reply = frameOf({0xBC, 0x02, 1, 1, 0});  // id 700, bool true
        writeExactly(fd, reply.data(), reply.size());
    });
    Lrpc2Connection* conn = connectTo(peer);
    Lrpc2Message* req = request(700);
    int code = -1;
    Lrpc2Message* reply = Lrpc2Exchange(conn, req, 5, &code);
    ASSERT_EQ(code, 0);
    uint16_t id = 0;
    ASSERT_EQ(Lrpc2MsgGetId(reply, &id), 0);
    EXPECT_EQ(id, 700);
    peer.stop();
    EXPECT_EQ(first.size(), 11u);
    // The answer has the same bytes as an empty request, with id 3 in place of 10.
    EXPECT_EQ(answer, (Bytes{0x12, 0x80, 0xCD, 0xAB, 0x0B, 0, 0, 0, 0x03, 0x00, 0x00}));
    Lrpc2MsgFree(reply);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
}

// The peer answers every frame with another challenge until readFrame returns empty, when the
// client has hung up; the client stops after a bounded number of rounds with 409 ("Process
// authentication failed").
TEST(Lrpc2Exchange, EndlessChallengesEndInAuthenticationFailure) {
    TestPeer peer;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        const Bytes challenge = frameOf(emptyBody(3));
        while (!readFrame(fd).empty()) writeExactly(fd, challenge.data(), challenge.size());
    });
    Lrpc2Connection* conn = connectTo(peer);
    Lrpc2Message* req = request(10);
    int code = -1;
    EXPECT_EQ(Lrpc2Exchange(conn, req, 5, &code), nullptr);
    EXPECT_EQ(code, 409);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
}

// The time-out holds whatever mode the socket is in, and the exchange leaves that mode as it was.
class Lrpc2SilentPeer : public ::testing::TestWithParam<bool> {};

TEST_P(Lrpc2SilentPeer, TimesOutAfterAboutOneSecond) {
    // false keeps the non-blocking mode Lrpc2Connect set; true clears O_NONBLOCK before the
    // exchange.
    const bool blockingSocket = GetParam();
    TestPeer peer;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        readFrame(fd);
        // Never answers; hangs up after 4 s so that a client stuck in a blocking read comes back.
        pollfd hangUp = {fd, POLLIN, 0};
        // 4 s lies beyond the 2 s upper bound checked below, so a client that ignored its time-out
        // would fail the test.
        poll(&hangUp, 1, 4000);
    });
    Lrpc2Connection* conn = connectTo(peer);
    ASSERT_NE(conn, nullptr);
    const int flags = fcntl(conn->readFd, F_GETFL);
    const int mode = blockingSocket ? (flags & ~O_NONBLOCK) : flags;
    ASSERT_EQ(fcntl(conn->readFd, F_SETFL, mode), 0);
    Lrpc2Message* req = request(10);
    int code = -1;
    const auto start = Clock::now();
    EXPECT_EQ(Lrpc2Exchange(conn, req, 1, &code), nullptr);
    const double took = secondsSince(start);
    EXPECT_EQ(code, 408);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.0);
    // The flags must equal the mode set above, so the exchange puts back whatever mode it changes.
    EXPECT_EQ(fcntl(conn->readFd, F_GETFL), mode);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
}

INSTANTIATE_TEST_SUITE_P(DescriptorMode, Lrpc2SilentPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Blocking" : "NonBlocking";
                         });

// A reply longer than the first read takes, arriving in pieces, is put together whole.
TEST(Lrpc2Exchange, LongReplyInPiecesArrivesWhole) {
    const std::string text(300, 'k');
    int code = -1;
    Lrpc2Message* answer = Lrpc2MsgCreate(10, table(), 8, &code);
    ASSERT_EQ(Lrpc2MsgAddString(answer, text.c_str()), 0);
    ASSERT_EQ(Lrpc2MsgComplete(answer), 0);
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    // The reply is framed by the library itself, so only its delivery in pieces is under test.
    ASSERT_EQ(Lrpc2FrameOfMessage(answer, &frame, &length), 0);
    const Bytes reply(frame, frame + length);
    Lrpc2MsgFree(answer);
    TestPeer peer;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        readFrame(fd);
        size_t from = 0;
        // The cuts fall at 5 bytes, inside the 8-byte header, then at 70, then at the end, 20 ms
        // apart, so the client must put together both a split header and a split body.
        for (const size_t cut : {size_t{5}, size_t{70}, reply.size()}) {
            if (!writeExactly(fd, reply.data() + from, cut - from)) return;
            from = cut;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        lrpc2test::waitForHangUp(fd);
    });
    Lrpc2Connection* conn = connectTo(peer);
    Lrpc2Message* req = request(10);
    Lrpc2Message* got = Lrpc2Exchange(conn, req, 5, &code);
    ASSERT_EQ(code, 0);
    char* received = nullptr;
    ASSERT_EQ(Lrpc2MsgGetString(got, &received), 0);
    EXPECT_EQ(std::string(received), text);
    Lrpc2MsgFreeString(received, false);
    Lrpc2MsgFree(got);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
}

TEST(Lrpc2Exchange, TricklingPeerCannotStretchTheTimeOut) {
    TestPeer peer;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        readFrame(fd);
        const Bytes reply = frameOf({0x0A, 0x00, 3, 1, 0, 0, 0, 0});
        for (uint8_t byte : reply) {  // one byte every 300 ms: 4 s in all
            if (!writeExactly(fd, &byte, 1)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    Lrpc2Connection* conn = connectTo(peer);
    Lrpc2Message* req = request(10);
    int code = -1;
    const auto start = Clock::now();
    EXPECT_EQ(Lrpc2Exchange(conn, req, 1, &code), nullptr);
    EXPECT_EQ(code, 408);
    // The 1-second time-out bounds the whole read: at 300 ms per byte the reply is not complete by
    // then, so 408 comes well before 1.8 s instead of the wait being renewed by each byte.
    EXPECT_LT(secondsSince(start), 1.8);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
}

TEST(Lrpc2Exchange, TimeOutZeroWaitsForASlowPeerAndRestoresNonBlocking) {
    TestPeer peer;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        readFrame(fd);
        // 1.3 s is more than a second, so a time-out of 0 that gave up at once or after a second
        // would fail here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        const Bytes reply = frameOf(emptyBody(10));
        writeExactly(fd, reply.data(), reply.size());
    });
    Lrpc2Connection* conn = connectTo(peer);
    Lrpc2Message* req = request(10);
    int code = -1;
    Lrpc2Message* reply = Lrpc2Exchange(conn, req, 0, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(reply, nullptr);
    // The exchange leaves the non-blocking mode Lrpc2Connect set.
    EXPECT_TRUE(fcntl(conn->readFd, F_GETFL) & O_NONBLOCK);
    Lrpc2MsgFree(reply);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
}

TEST(Lrpc2Exchange, PeerThatHasGoneGivesAnErrorAndNoSignal) {
    TestPeer peer;
    peer.start([&](int fd) { acceptHandshake(fd); });  // then closes at once
    Lrpc2Connection* conn = connectTo(peer);
    // peer.stop() ends the peer's side, so the other end is closed before the request is sent.
    peer.stop();
    // A large request so that the write itself meets the closed peer.
    int code = -1;
    Lrpc2Message* req = Lrpc2MsgCreate(51, table(), 8, &code);
    const std::vector<char> big(300000, 'x');
    ASSERT_EQ(Lrpc2MsgAddBlob(req, big.data(), big.size()), 0);
    ASSERT_EQ(Lrpc2MsgComplete(req), 0);
    // The second attempt shows the first failure neither ended the process nor left the connection
    // in a state that hides the error; each gives 404 or 405.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Lrpc2Exchange(conn, req, 2, &code), nullptr);
        EXPECT_TRUE(code == 404 || code == 405) << code;
    }
    // Lrpc2IsAlive reports 404 ("Socket closed") once the peer is gone.
    EXPECT_EQ(Lrpc2IsAlive(conn), 404);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
}

TEST(Lrpc2Exchange, PipePeerThatHasGoneGives404WithoutSigpipe) {
    int toPeer[2];
    int fromPeer[2];
    ASSERT_EQ(pipe(toPeer), 0);
    ASSERT_EQ(pipe(fromPeer), 0);
    const uint32_t one = 1;
    // 1 is written ahead of time as the peer's answer, and ConnectPair accepts it.
    ASSERT_EQ(write(fromPeer[1], &one, 4), 4);
    int code = -1;
    Lrpc2Connection* conn = Lrpc2ConnectPair(fromPeer[0], toPeer[1], table(), 1, &code);
    ASSERT_NE(conn, nullptr);
    close(toPeer[0]);  // the reader is gone: a plain write would raise SIGPIPE
    Lrpc2Message* req = request(10);
    EXPECT_EQ(Lrpc2Exchange(conn, req, 1, &code), nullptr);
    EXPECT_EQ(code, 404);
    sigset_t pending;
    sigpending(&pending);
    // SIGPIPE must not be pending after the write to a pipe with no reader.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    close(fromPeer[1]);
}

TEST(Lrpc2Exchange, ArgumentErrors) {
    int code = -1;
    Lrpc2Message* req = request(10);
    // fake has descriptors of -1, so the 406 and 204 below come from argument checks before any
    // I/O.
    EXPECT_EQ(Lrpc2Exchange(nullptr, req, 1, &code), nullptr);
    EXPECT_EQ(code, 411);
    Lrpc2Connection fake = {-1, -1, table(), 1, 0};
    EXPECT_EQ(Lrpc2Exchange(&fake, nullptr, 1, &code), nullptr);
    EXPECT_EQ(code, 406);
    Lrpc2Message* building = Lrpc2MsgCreate(10, table(), 8, &code);
    EXPECT_EQ(Lrpc2Exchange(&fake, building, 1, &code), nullptr);
    // 204 is given for a message that was never completed, as in the socket pair test.
    EXPECT_EQ(code, 204);
    Lrpc2MsgFree(building);
    Lrpc2MsgFree(req);
}

TEST(Lrpc2IsAlive, TellsWhenThePeerHasGone) {
    TestPeer peer;
    int closeNow[2];
    ASSERT_EQ(pipe(closeNow), 0);
    peer.start([&](int fd) {
        acceptHandshake(fd);
        // The peer holds its end open until the test closes closeNow[1].
        lrpc2test::waitForHangUp(closeNow[0]);
    });
    Lrpc2Connection* conn = connectTo(peer);
    // Two checks in a row both give 0, so a check leaves a live connection as it was.
    EXPECT_EQ(Lrpc2IsAlive(conn), 0);
    EXPECT_EQ(Lrpc2IsAlive(conn), 0);
    close(closeNow[1]);
    peer.stop();
    // 404 is given both after the peer has gone and for a null connection.
    EXPECT_EQ(Lrpc2IsAlive(conn), 404);
    EXPECT_EQ(Lrpc2IsAlive(nullptr), 404);
    Lrpc2Close(conn);
    close(closeNow[0]);
}

TEST(Lrpc2ErrorText, EveryTransportCodeHasItsText) {
    const std::pair<int, const char*> texts[] = {
        {400, "Socket path does not exist"},
        {401, "Cannot open socket"},
        {402, "Wrong protocol in handshake"},
        {403, "Message table version mismatch"},
        {404, "Socket closed"},
        {405, "Socket error"},
        {406, "Invalid message handle or operation"},
        {407, "Out of memory"},
        {408, "Timeout during operation"},
        {409, "Process authentication failed"},
        {410, "Process identity is not known at this point"},
        {411, "Bad or invalid session handle"},
        {412, "A timeout value is required"},
        {413, "Bad magic number in communication, potential network or byte order issue"},
        {414, "Temporary storage is running out of space"},
        {415, "Cannot open file"},
        {416, "File operation error"},
        {418, "Timeout while connecting"}};
    // 417 is a gap in the range and 0 has no text; 205 shows the same function also covers codes
    // below 400.
    for (const auto& t : texts) EXPECT_STREQ(Lrpc2ErrorText(t.first), t.second) << t.first;
    EXPECT_EQ(Lrpc2ErrorText(417), nullptr);
    EXPECT_EQ(Lrpc2ErrorText(0), nullptr);
    EXPECT_STREQ(Lrpc2ErrorText(205), "Message invalid");
}

}  // namespace

namespace {

TEST(Lrpc2Exchange, OneWayRequestReadsNoReply) {
    // No entry of the protocol's table is one-way; a table of the caller's can have one.
    const Lrpc2MessageTableEntry entries[] = {{10, "Notice", LRPC2_TABLE_ONE_WAY}};
    const Lrpc2MessageTable oneWay = {1, entries};
    TestPeer peer;
    Bytes seen;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        seen = readFrame(fd);
        lrpc2test::waitForHangUp(fd);
    });
    int code = -1;
    Lrpc2Connection* conn = Lrpc2Connect(peer.path().c_str(), &oneWay, 2, 2, &code);
    ASSERT_NE(conn, nullptr);
    Lrpc2Message* req = Lrpc2MsgCreate(10, &oneWay, 8, &code);
    ASSERT_EQ(Lrpc2MsgComplete(req), 0);
    EXPECT_EQ(Lrpc2MsgIsOneWay(req), 1);
    const auto start = Clock::now();
    // A one-way request gives no reply and code 0, well within a second while the peer still holds
    // the connection open, so no reply is waited for.
    EXPECT_EQ(Lrpc2Exchange(conn, req, 3, &code), nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_LT(secondsSince(start), 1.0);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
    EXPECT_EQ(seen.size(), 11u);
}

// Frames read for their own sake (not as the reply to a request) are taken one at a time, however
// many have arrived together.
TEST(Lrpc2Messages, FramesSentTogetherAreReceivedOneByOne) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Both ends wrap a socketpair directly, without a handshake, so the test closes the
    // descriptors itself.
    Lrpc2Connection client = {fds[0], fds[0], table(), 1, 0};
    Lrpc2Connection daemon = {fds[1], fds[1], table(), 1, 0};
    // All three frames are written before any is read, so they can reach the daemon's side in one
    // read; each receive must hand back exactly one and keep the rest for the next call.
    for (const uint32_t id : {10u, 700u, 10u}) {
        Lrpc2Message* msg = request(id);
        ASSERT_EQ(Lrpc2SendMessage(&client, msg, 1), 0);
        Lrpc2MsgFree(msg);
    }
    for (const uint16_t expected : {10, 700, 10}) {
        int code = -1;
        Lrpc2Message* got = Lrpc2ReceiveMessage(&daemon, 1, &code);
        ASSERT_NE(got, nullptr) << code;
        uint16_t id = 0;
        EXPECT_EQ(Lrpc2MsgGetId(got, &id), 0);
        EXPECT_EQ(id, expected);
        Lrpc2MsgFree(got);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(Lrpc2Messages, SendAndReceiveOnEitherSideOfASocketPair) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Lrpc2Connection client = {fds[0], fds[0], table(), 1, 0};
    Lrpc2Connection daemon = {fds[1], fds[1], table(), 1, 0};
    int code = -1;
    Lrpc2Message* msg = Lrpc2MsgCreate(700, table(), 8, &code);
    ASSERT_EQ(Lrpc2MsgAddString(msg, "alice"), 0);
    EXPECT_EQ(Lrpc2SendMessage(&client, msg, 1), 204);  // not completed yet
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    ASSERT_EQ(Lrpc2SendMessage(&client, msg, 1), 0);
    Lrpc2Message* got = Lrpc2ReceiveMessage(&daemon, 1, &code);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(code, 0);
    uint16_t id = 0;
    char* name = nullptr;
    EXPECT_EQ(Lrpc2MsgGetId(got, &id), 0);
    EXPECT_EQ(id, 700);
    EXPECT_EQ(Lrpc2MsgGetString(got, &name), 0);
    EXPECT_STREQ(name, "alice");
    Lrpc2MsgFreeString(name, false);
    Lrpc2MsgFree(got);
    EXPECT_EQ(Lrpc2ReceiveMessage(&daemon, 1, &code), nullptr);  // nothing more arrives
    EXPECT_EQ(code, 408);
    EXPECT_EQ(Lrpc2ReceiveMessage(nullptr, 1, &code), nullptr);
    EXPECT_EQ(code, 411);
    // A message built with another reserve has no room for the header.
    Lrpc2Message* bare = Lrpc2MsgCreate(10, table(), 0, &code);
    ASSERT_EQ(Lrpc2MsgComplete(bare), 0);
    // The bare message is refused with 406 because it has no room in front of the body for the
    // header.
    EXPECT_EQ(Lrpc2SendMessage(&client, bare, 1), 406);
    Lrpc2MsgFree(bare);
    Lrpc2MsgFree(msg);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
