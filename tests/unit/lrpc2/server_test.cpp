// The daemon side of the transport: the handshake word, finding frames in received bytes, the
// listening socket and the peer's credentials.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_server.h"

namespace {

// The four bytes of `value` in host byte order, as the cast lays them out; the handshakes and
// frame headers in these tests are built from such words.
std::string Word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Views the string's storage as bytes, so the pointer is only good while `s` lives; for a
// temporary such as word + "more" that is the end of the call it is passed to.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Lrpc2Server, HandshakeIsTheClientWordAndAWrongByteTellsAtOnce) {
    const std::string word = Word(LRPC2_CLIENT_PROTOCOL_WORD);
    // Fewer than four bytes that agree with the word so far are incomplete, none at all included;
    // bytes after the fourth do not matter, so eight bytes still give OK.
    EXPECT_EQ(Lrpc2CheckHandshake(Bytes(word), 0), LRPC2_HANDSHAKE_INCOMPLETE);
    EXPECT_EQ(Lrpc2CheckHandshake(Bytes(word), 3), LRPC2_HANDSHAKE_INCOMPLETE);
    EXPECT_EQ(Lrpc2CheckHandshake(Bytes(word), 4), LRPC2_HANDSHAKE_OK);
    EXPECT_EQ(Lrpc2CheckHandshake(Bytes(word + "more"), 8), LRPC2_HANDSHAKE_OK);
    // One byte that differs from the word's first byte is refused without waiting for the other
    // three.
    EXPECT_EQ(Lrpc2CheckHandshake(Bytes(std::string("G")), 1), LRPC2_HANDSHAKE_WRONG);
    EXPECT_EQ(Lrpc2CheckHandshake(Bytes(Word(4)), 4), LRPC2_HANDSHAKE_WRONG);
}

struct FindCase {
    const char* name;
    std::string bytes;
    int code;
    size_t length;
};

class FindFrame : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFrame, TellsWholePartialAndImpossibleFrames) {
    // 99 is no answer any case expects, so every case proves the function wrote the length, 0
    // included, whatever it returned.
    size_t length = 99;
    // 64 is the largest frame length these cases allow.
    EXPECT_EQ(Lrpc2FindFrame(Bytes(GetParam().bytes), GetParam().bytes.size(), 64, &length), GetParam().code);
    EXPECT_EQ(length, GetParam().length);
}

const std::string kMagic = Word(LRPC2_MAGIC);

// The length word counts the 8 header bytes: Word(11) plus 3 bytes is 11 bytes, a whole frame. 10
// is refused as below the smallest and 65 as above the bound of 64. A 64-byte frame with only 18
// bytes present still gives 0 and length 0. Bytes after a whole frame leave its length at 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindFrame,
    ::testing::Values(FindCase{"Nothing", "", 0, 0}, FindCase{"PartOfTheMagic", kMagic.substr(0, 2), 0, 0},
                      FindCase{"WrongFirstByte", "\x13", LRPC2_BAD_MAGIC, 0},
                      FindCase{"WrongMagic", Word(0x12345678), LRPC2_BAD_MAGIC, 0},
                      FindCase{"HeaderOnly", kMagic + Word(11), 0, 0},
                      FindCase{"Whole", kMagic + Word(11) + std::string(3, '\0'), 0, 11},
                      FindCase{"WholeAndMore", kMagic + Word(11) + std::string(10, '\0'), 0, 11},
                      FindCase{"BelowTheSmallest", kMagic + Word(10), LRPC2_SOCKET_ERROR, 0},
                      FindCase{"AboveTheBound", kMagic + Word(65), LRPC2_SOCKET_ERROR, 0},
                      FindCase{"AtTheBound", kMagic + Word(64) + std::string(10, '\0'), 0, 0}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(Lrpc2Server, ListenReplacesAnOldSocketSetsTheModeAndTellsThePeer) {
    char dir[] = "/tmp/lrpc2-server.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/audit";
    int first = -1, second = -1;
    ASSERT_EQ(Lrpc2Listen(path.c_str(), 0666, 4, true, &first), 0);
    close(first);  // leaves the socket file behind, as a crash would
    // The second call must succeed on the path where the first one left its socket file.
    ASSERT_EQ(Lrpc2Listen(path.c_str(), 0640, 4, true, &second), 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Only the permission bits are compared, and they must equal the requested 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    const int client = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = accept(second, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    Lrpc2PeerCredentials peer{};
    ASSERT_EQ(Lrpc2GetPeerCredentials(accepted, &peer), 0);
    // The client is this very process, so the credentials read from the accepted socket must be
    // the test's own.
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_EQ(peer.uid, getuid());
    EXPECT_EQ(peer.gid, getgid());
    close(accepted);
    close(client);
    close(second);

    // A regular file in the way is not removed; paths that cannot be bound are refused.
    const std::string file = std::string(dir) + "/file";
    close(creat(file.c_str(), 0600));
    int fd = -1;
    // The path exists but is no socket, so Listen refuses it, and the check below shows the file
    // is still there.
    EXPECT_EQ(Lrpc2Listen(file.c_str(), 0666, 4, true, &fd), LRPC2_CANNOT_OPEN_SOCKET);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    EXPECT_EQ(Lrpc2Listen("", 0666, 4, true, &fd), LRPC2_NO_SOCKET_PATH);
    // The directory name has 24 characters, so this path is 24 + 1 + 120 = 145 bytes, more than
    // the 108 of sun_path on Linux.
    EXPECT_EQ(Lrpc2Listen((std::string(dir) + "/" + std::string(120, 'x')).c_str(), 0666, 4, true, &fd),
              LRPC2_NO_SOCKET_PATH);
    unlink(path.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

}  // namespace
