// A client's conversation with cxd without a socket: bytes in, replies out, and the record the
// spool keeps of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client_connection.h"
#include "daemon_log.h"
#include "lrpc2/lrpc2_field_reader.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2/lrpc2_server.h"
#include "record_summary.h"
#include "spool.h"

namespace cxd {
namespace {

// Copies the four bytes of value in the host's byte order; Word(3) is the handshake the tests
// send, Word(1) the answer they expect back, and Word(2) is refused in BadInputTest.
std::string Word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Builds a request frame with the codec.
class Request {
public:
    // The creation code is not checked; every builder call afterwards goes through Do, which
    // expects a zero return.
    explicit Request(uint32_t id) {
        int code = 0;
        msg_ = Lrpc2MsgCreate(id, Lrpc2GetMessageTable(), LRPC2_FRAME_HEADER_SIZE, &code);
    }
    ~Request() { Lrpc2MsgFree(msg_); }
    Request& Int(int32_t v) { return Do(Lrpc2MsgAddInt32(msg_, v)); }
    Request& UInt(uint32_t v) { return Do(Lrpc2MsgAddUInt32(msg_, v)); }
    // A 64-bit value goes out as two uint32 fields, high half first: 0x100000002 is written as 1
    // and then 2.
    Request& U64(uint64_t v) { return UInt(static_cast<uint32_t>(v >> 32)).UInt(static_cast<uint32_t>(v)); }
    Request& Str(const std::string& s) { return Do(Lrpc2MsgAddString(msg_, s.c_str())); }
    Request& Bool(bool b) { return Do(Lrpc2MsgAddBool(msg_, b)); }
    Request& Blob(const std::vector<uint8_t>& b) { return Do(Lrpc2MsgAddBlob(msg_, b.data(), b.size())); }
    Request& Blob(const std::string& b) { return Do(Lrpc2MsgAddBlob(msg_, b.data(), b.size())); }
    // The message is completed before it is framed; the returned string copies the framed bytes.
    std::string Frame() {
        uint8_t* frame = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(Lrpc2MsgComplete(msg_), 0);
        EXPECT_EQ(Lrpc2FrameOfMessage(msg_, &frame, &length), 0);
        return std::string(reinterpret_cast<char*>(frame), length);
    }

private:
    // Every add must return 0; a failure is recorded as a test failure but the chain goes on, so
    // one bad field shows as a failed expectation.
    Request& Do(int rc) {
        EXPECT_EQ(rc, 0);
        return *this;
    }
    Lrpc2Message* msg_ = nullptr;
};

// A start request for user; only the user name varies, and the other fields are fixed values in
// the order the reader of this message id takes them.
std::string StartFrame(const std::string& user) {
    Request r(LRPC2_ID_CX_SESSION_START11);
    r.Int(100).Int(99).Int(100).Int(100).Str(user);
    for (const char* text : {"/dev/pts/3", "", "", "N/A", "xterm"}) r.Str(text);
    r.Bool(false).Str("").Str("").Int(1).Str("-zandrelcx").U64(0);
    return r.Frame();
}

// A resume request with the guid and token of a start reply; tty defaults to the terminal
// StartFrame names, and another value stands for a different terminal taking over.
std::string ResumeFrame(const std::vector<uint8_t>& guid, const std::vector<uint8_t>& token,
                        const std::string& tty = "/dev/pts/3") {
    return Request(LRPC2_ID_CX_SESSION_RESUME4).Blob(guid).Str(tty).Int(1).Blob(token).Int(2).Frame();
}

// A data request: stream, bytes, then the sequence number as two words; number 0 is kept without
// the repeat check, as ARepeatedNumberIsAnsweredZeroAndKeptOnce shows.
std::string DataFrame(const std::string& bytes, uint64_t sequence, int32_t stream = 0) {
    return Request(LRPC2_ID_CX_SESSION_DATA2).Int(stream).Blob(bytes).U64(sequence).Frame();
}

class ConnectionTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory holding the spool; mkdtemp rewrites the X's of
    // pattern in place, so pattern then holds the real name.
    void SetUp() override {
        SetLogSink(nullptr, false, kFatal);
        char pattern[] = "/tmp/cxd-unit.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string error;
        ASSERT_TRUE(spool_.Open(dir_ + "/spool", &error)) << error;
        // The limits start at zero; SpoolLimitRefusesWithTwoAndWritesNothing raises the second one
        // so the spool counts as full.
        spool_.SetLimits(0, 0);
        // Requests is given spool_ and config_, so it is built only after the spool is open.
        requests_ = std::make_unique<Requests>(spool_, config_, nullptr);
    }
    void TearDown() override {
        // Connections are cleared before requests_ because each was built on *requests_; the
        // directory goes last.
        connections_.clear();
        requests_.reset();
        std::filesystem::remove_all(dir_);
    }
    // serial counts from 1 within connections_, so clearing it restarts serials and peer pids at
    // 501; uid 1001 gets the name alice and any other uid "#" and its number, such as "#2002". The
    // returned reference stays valid as the vector grows because each connection lives behind its
    // own unique_ptr.
    ClientConnection& Connect(uid_t uid = 1001) {
        ClientInfo info;
        info.serial = connections_.size() + 1;
        info.peer = {static_cast<pid_t>(500 + info.serial), uid, uid};
        info.peerUser = uid == 1001 ? "alice" : "#" + std::to_string(uid);
        connections_.push_back(std::make_unique<ClientConnection>(*requests_, info));
        return *connections_.back();
    }
    // Feeds bytes and returns the replies' frames that came out, parsed.
    std::string Feed(ClientConnection& c, const std::string& bytes, bool* keep = nullptr) {
        // As the server does: once a reply has gone, the next request is answered.
        bool kept = c.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::string out;
        // For each pending reply: take all the output, report it sent, then let Process answer the
        // next buffered request; this stops once nothing is pending or the connection is not to be
        // kept.
        while (kept && c.ReplyPending()) {
            out += c.Output();
            c.Sent(c.Output().size());
            kept = c.Process();
        }
        // keep tells whether the connection survives the bytes; BadInputTest expects false.
        if (keep != nullptr) *keep = kept;
        return out;
    }
    // The int32 status of one reply frame.
    static int32_t StatusOf(const std::string& frame) {
        int code = 0;
        Lrpc2Message* reply = Lrpc2MsgParse(reinterpret_cast<uint8_t*>(const_cast<char*>(frame.data())), frame.size(),
                                            true, Lrpc2GetMessageTable(), LRPC2_FRAME_HEADER_SIZE, &code);
        // -100 means the frame did not parse and -101 that it had no int32 first; both lie outside
        // the statuses the tests compare with.
        if (reply == nullptr) return -100;
        Lrpc2FieldReader r(reply);
        const int32_t status = r.Int32();
        Lrpc2MsgFree(reply);
        return r.ok() ? status : -101;
    }
    std::string StartSession(ClientConnection& c, std::vector<uint8_t>* guid, std::vector<uint8_t>* token) {
        // The handshake and a start go in together; the first four bytes of output are the
        // handshake answer, the rest is the start reply.
        const std::string reply = Feed(c, Word(3) + StartFrame("alice")).substr(4);
        int code = 0;
        Lrpc2Message* msg = Lrpc2MsgParse(reinterpret_cast<uint8_t*>(const_cast<char*>(reply.data())), reply.size(),
                                          true, Lrpc2GetMessageTable(), LRPC2_FRAME_HEADER_SIZE, &code);
        EXPECT_NE(msg, nullptr);
        // The start reply reads as a bool that must be true, a status of 0, then the session's
        // guid and token as blobs.
        Lrpc2FieldReader r(msg);
        EXPECT_TRUE(r.Bool());
        EXPECT_EQ(r.Int32(), 0);
        bool present = false;
        *guid = r.Blob(&present);
        *token = r.Blob(&present);
        Lrpc2MsgFree(msg);
        // The session id is taken from the connection, not from the reply.
        return c.Info().sessionId;
    }
    // Concatenates the bytes of every data entry in the session's record, in record order and
    // whatever their stream; an empty string means no data was kept.
    std::string RecordedOutput(const std::string& id) {
        std::string out, error;
        EXPECT_TRUE(ForEachData(spool_.RecordPath(id),
                                [&](uint64_t, const DataEntry& d) { out.append(reinterpret_cast<const char*>(d.bytes), d.length); },
                                &error))
            << error;
        return out;
    }

    std::string dir_;
    CxdConfig config_;
    Spool spool_;
    std::unique_ptr<Requests> requests_;
    std::vector<std::unique_ptr<ClientConnection>> connections_;
};

// Bytes go in one at a time, so the handshake word and each frame arrive split at every point;
// each single byte must keep the connection, and the replies together still begin with the
// handshake answer.
TEST_F(ConnectionTest, HandshakeAndFramesArriveInAnyPieces) {
    ClientConnection& c = Connect();
    const std::string bytes = Word(3) + StartFrame("alice") + DataFrame("hello", 1) + DataFrame(" world", 2);
    std::string replies;
    for (char byte : bytes) {
        bool keep = false;
        replies += Feed(c, std::string(1, byte), &keep);
        ASSERT_TRUE(keep);
    }
    ASSERT_GE(replies.size(), 4u);
    EXPECT_EQ(replies.substr(0, 4), Word(1));
    ASSERT_FALSE(c.Info().sessionId.empty());
    EXPECT_EQ(RecordedOutput(c.Info().sessionId), "hello world");
}

// cxd looks for a client's next request before sleeping only while the client is starting:
// after the handshake and its questions, not after the session's data, where looking would
// take the processor from the shell whose output is recorded.
TEST_F(ConnectionTest, OnlyTheRequestsOfAStartAwaitAnotherSoon) {
    ClientConnection& c = Connect();
    // Before the handshake no request is awaited soon.
    EXPECT_FALSE(c.NextRequestSoon());
    const struct {
        const char* what;
        std::string bytes;
        bool soon;
    } steps[] = {
        {"handshake", Word(3), true},
        {"ping", Request(LRPC2_ID_CX_PING).Frame(), true},
        {"session start", StartFrame("alice"), true},
        {"data", DataFrame("hello", 1), false},
        {"window size",
         Request(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2).Int(80).Int(24).Int(0).Int(0).U64(2).Frame(),
         false},
        {"ping while idle", Request(LRPC2_ID_CX_PING).Frame(), true},
        {"more data", DataFrame(" world", 3), false},
    };
    for (const auto& step : steps) {
        bool keep = false;
        // Every step draws a reply, and the flag is read after that reply has gone.
        EXPECT_FALSE(Feed(c, step.bytes, &keep).empty()) << step.what;
        ASSERT_TRUE(keep) << step.what;
        EXPECT_EQ(c.NextRequestSoon(), step.soon) << step.what;
    }
    EXPECT_EQ(RecordedOutput(c.Info().sessionId), "hello world");
}

// Repeats of 1 and 2 are answered 0 but dropped, 4 after 2 is kept despite the gap, and 0 is kept
// even after 4, so the record reads "abc", then "unnumbered ", then "d".
TEST_F(ConnectionTest, ARepeatedNumberIsAnsweredZeroAndKeptOnce) {
    ClientConnection& c = Connect();
    std::vector<uint8_t> guid, token;
    const std::string id = StartSession(c, &guid, &token);
    for (const auto& [text, number] : std::vector<std::pair<std::string, uint64_t>>{
             {"a", 1}, {"b", 2}, {"b", 2}, {"a", 1}, {"c", 4}, {"b", 2}, {"unnumbered ", 0}, {"d", 5}}) {
        EXPECT_EQ(StatusOf(Feed(c, DataFrame(text, number))), 0) << text << number;
    }
    EXPECT_EQ(RecordedOutput(id), "abcunnumbered d");
    // The highest number survives the session's record being closed and opened again.
    Session* session = spool_.Find(id);
    ASSERT_NE(session, nullptr);
    // Closing takes the session out of the spool; the resume on a fresh connection opens it again,
    // after which 5 is dropped as a repeat and 6 is kept.
    spool_.Close(*session);
    ClientConnection& again = Connect();
    Feed(again, Word(3));
    EXPECT_EQ(StatusOf(Feed(again, ResumeFrame(guid, token))), 0);
    EXPECT_EQ(StatusOf(Feed(again, DataFrame("d", 5))), 0);
    EXPECT_EQ(StatusOf(Feed(again, DataFrame("e", 6))), 0);
    EXPECT_EQ(RecordedOutput(id), "abcunnumbered de");
}

TEST_F(ConnectionTest, SpoolLimitRefusesWithTwoAndWritesNothing) {
    ClientConnection& c = Connect();
    std::vector<uint8_t> guid, token;
    const std::string id = StartSession(c, &guid, &token);
    // With the second limit at 1, the 2 MiB file made here is enough for the next data to be
    // refused; ftruncate gives it that size without writing any bytes.
    spool_.SetLimits(0, 1);
    const int fd = open((dir_ + "/spool/big").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, 2 * 1024 * 1024), 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(spool_.Open(dir_ + "/spool", &error));  // counts what the spool holds
    // Status 2 is the refusal, and nothing of "refused" reaches the record.
    EXPECT_EQ(StatusOf(Feed(c, DataFrame("refused", 1))), 2);
    unlink((dir_ + "/spool/big").c_str());
    usleep(250 * 1000);
    // The refused data used number 1 as well; this one being kept shows a refused entry does not
    // raise the highest number.
    EXPECT_EQ(StatusOf(Feed(c, DataFrame("kept", 1))), 0);
    EXPECT_EQ(RecordedOutput(id), "kept");
}

TEST_F(ConnectionTest, DataWithoutASessionOfItsOwnIsRefused) {
    ClientConnection& owner = Connect();
    std::vector<uint8_t> guid, token;
    const std::string id = StartSession(owner, &guid, &token);
    ClientConnection& other = Connect();
    Feed(other, Word(3));
    // A connection that has only shaken hands owns no session, so its data and window-size
    // requests are refused.
    EXPECT_EQ(StatusOf(Feed(other, DataFrame("intruder", 1))), kStatusRefused);
    EXPECT_EQ(StatusOf(Feed(other, Request(LRPC2_ID_CX_SESSION_WSIZE_CHANGE2).Int(1).Int(1).Int(0).Int(0).U64(2).Frame())),
              kStatusRefused);
    // A resume from another uid with the right token is refused too.
    ClientConnection& stranger = Connect(2002);
    Feed(stranger, Word(3));
    // Uid 2002 with the owner's guid and token is refused, and so is its data afterwards; the
    // owner's own data with number 4 is still written, so the record holds only "own".
    EXPECT_EQ(StatusOf(Feed(stranger, ResumeFrame(guid, token, ""))),
              kStatusRefused);
    EXPECT_EQ(StatusOf(Feed(stranger, DataFrame("stranger", 3))), kStatusRefused);
    EXPECT_EQ(StatusOf(Feed(owner, DataFrame("own", 4))), 0);
    EXPECT_EQ(RecordedOutput(id), "own");
}

struct BadInput {
    const char* name;
    std::string bytes;
};

// Each parameter is a byte string that must make the connection close, whether it fails at the
// handshake word, the frame header or the message itself.
class BadInputTest : public ConnectionTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, ClosesTheConnection) {
    ClientConnection& c = Connect();
    bool keep = true;
    Feed(c, GetParam().bytes, &keep);
    EXPECT_FALSE(keep);
}

// A hand-built frame: the leading word the valid-header cases share, then a length eight more than
// the body, so a three-byte body makes an 11-byte frame with length 11.
std::string Framed(const std::string& body) { return Word(0xABCD8012u) + Word(8 + body.size()) + body; }

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(BadInput{"NotTheProtocolWord", Word(2)}, BadInput{"TextBeforeTheHandshake", "HELO"},
                      BadInput{"FirstByteAlreadyWrong", "\x04"},
                      BadInput{"WrongMagic", Word(3) + Word(0xDEADBEEF)},
                      BadInput{"TooLong", Word(3) + Word(0xABCD8012u) + Word(kMaxRequestFrame + 1)},
                      BadInput{"TooShort", Word(3) + Word(0xABCD8012u) + Word(10)},
                      BadInput{"TagAboveEight", Word(3) + Framed(std::string("\x0a\x00\x09\x00", 4))},
                      BadInput{"NoEndTag", Word(3) + Framed(std::string("\x0a\x00\x01\x01", 4))},
                      BadInput{"UnknownId", Word(3) + Framed(std::string("\x39\x30\x00", 3))},
                      BadInput{"ChallengeNeverMade", Word(3) + Framed(std::string("\x03\x00\x00", 3))},
                      BadInput{"StartWithoutFields", Word(3) + Framed(std::string("\xc9\x00\x00", 3))},
                      BadInput{"DataWithAStringForTheStream",
                               Word(3) + Framed(std::string("\x33\x00\x04\x00\x00\x00\x00\x00", 8))}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Descriptors of this process; the spool keeps one per open record.
int OpenDescriptors() {
    // Counts the entries of /proc/self/fd, which exists only on Linux.
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// Records held open by cxd are its descriptors, and any local user can send these requests: no
// request may leave a record open once the connection that asked has gone.
TEST_F(ConnectionTest, NoRequestLeavesARecordOpenAfterItsConnection) {
    // A session of an earlier connection, ended, and one left behind unended.
    std::vector<uint8_t> endedGuid, endedToken, openGuid, openToken;
    {
        // Two earlier sessions: the first started and then ended, the second started and left
        // open; clearing connections_ drops both connections.
        ClientConnection& first = Connect();
        StartSession(first, &endedGuid, &endedToken);
        Feed(first, Request(LRPC2_ID_CX_SESSION_END).U64(0).Frame());
        ClientConnection& second = Connect();
        StartSession(second, &openGuid, &openToken);
        connections_.clear();
    }
    // A token of the right length whose bytes are all 0x5a, so only its content is wrong.
    const std::vector<uint8_t> wrongToken(openToken.size(), 0x5a);
    struct Case {
        const char* name;
        uid_t uid;
        std::vector<std::string> frames;  // after the handshake
    };
    const Case cases[] = {
        {"two session starts on one connection", 1001, {StartFrame("alice"), StartFrame("alice")}},
        {"resume of an ended session", 1001, {ResumeFrame(endedGuid, endedToken)}},
        {"resume with a wrong token", 1001, {ResumeFrame(openGuid, wrongToken)}},
        {"resume of another user's session", 1002, {ResumeFrame(openGuid, openToken)}},
        {"a start, then a resume of another session", 1001, {StartFrame("alice"), ResumeFrame(openGuid, openToken)}},
        {"a resume, then a start", 1001, {ResumeFrame(openGuid, openToken), StartFrame("alice")}},
    };
    // Each case runs 20 rounds of connect, handshake, frames and disconnect; afterwards the
    // descriptor count must equal its value before, and no session may remain in the spool, the
    // one left unended above included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = OpenDescriptors();
        for (int round = 0; round < 20; ++round) {
            ClientConnection& connection = Connect(c.uid);
            Feed(connection, Word(3));
            for (const std::string& frame : c.frames) Feed(connection, frame);
            connections_.clear();
        }
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_TRUE(spool_.Sessions().empty());
    }
}

// A connection whose session another connection took over and ended neither writes to it nor
// opens its record again.
TEST_F(ConnectionTest, ASessionTakenOverAndEndedStaysClosedForItsFormerConnection) {
    // The taker resumes the session from another terminal and ends it; the former connection's
    // later data must get a nonzero status, must not bring the session back into the spool and
    // must not reach the record.
    ClientConnection& former = Connect();
    std::vector<uint8_t> guid, token;
    const std::string id = StartSession(former, &guid, &token);
    ClientConnection& taker = Connect();
    Feed(taker, Word(3));
    EXPECT_EQ(StatusOf(Feed(taker, ResumeFrame(guid, token, "/dev/pts/4"))), 0);
    Feed(taker, Request(LRPC2_ID_CX_SESSION_END).U64(0).Frame());
    ASSERT_TRUE(spool_.Sessions().empty());
    EXPECT_NE(StatusOf(Feed(former, DataFrame("late", 9))), 0);
    EXPECT_TRUE(spool_.Sessions().empty());
    EXPECT_EQ(RecordedOutput(id).find("late"), std::string::npos);
}

TEST_F(ConnectionTest, NoFurtherRequestIsAnsweredWhileAReplyWaits) {
    ClientConnection& c = Connect();
    const std::string bytes = Word(3) + Request(LRPC2_ID_CX_PING).Frame() + Request(LRPC2_ID_CX_PING).Frame();
    // Feed is called directly, without the helper's loop, to watch one reply at a time.
    ASSERT_TRUE(c.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    // Only the handshake answer: the pings wait until it has gone.
    EXPECT_EQ(c.Output(), Word(1));
    // Reporting the handshake answer sent lets Process answer the first ping with an 11-byte
    // reply, while the second ping stays buffered as partial input.
    c.Sent(4);
    ASSERT_TRUE(c.Process());
    EXPECT_EQ(c.Output().size(), 11u);
    EXPECT_TRUE(c.PartialInput());
    // Once that reply has gone the second ping is answered and nothing is left buffered.
    c.Sent(11);
    ASSERT_TRUE(c.Process());
    EXPECT_EQ(c.Output().size(), 11u);
    EXPECT_FALSE(c.PartialInput());
}

}  // namespace
}  // namespace cxd
