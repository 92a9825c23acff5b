// The request interface against cxd-dev: every request body is read back from the frames the
// daemon captured, field by field, and the replies drive the interface's state.
#include "lrpc2iface.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "cxd_dev_runner.h"
#include "escape.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "message_text.h"

namespace {

// The GUID-form text the tests put in CX_SESSION_ID. The session-start body carries it back in the
// inherited id field unless the client's parent is a terminal window program, as the xterm case at
// the end of the file shows.
constexpr const char* kSessionId = "00112233-4455-6677-8899-aabbccddeeff";

// Reads a captured body (id first, no header) with the codec; each getter fails the test when
// the next field has another kind or value.
class BodyReader {
public:
    // Parsing failure is only an EXPECT, so the test keeps going; callers check ok() before
    // reading. The const_cast is there because the parser takes a non-const pointer while the
    // frame is const.
    explicit BodyReader(const CapturedFrame& frame) {
        int code = 0;
        msg_ = Lrpc2MsgParse(const_cast<uint8_t*>(frame.body.data()), frame.body.size(), true,
                             Lrpc2GetMessageTable(), 0, &code);
        EXPECT_NE(msg_, nullptr) << "code " << code;
    }
    ~BodyReader() { Lrpc2MsgFree(msg_); }
    bool ok() const { return msg_ != nullptr; }

    // Each getter consumes the next field, so calls must follow the message's field order exactly.
    // A read of the wrong kind fails the test and returns the default value.
    int32_t Int32() {
        int32_t value = 0;
        EXPECT_EQ(Lrpc2MsgGetInt32(msg_, &value), 0);
        return value;
    }
    uint32_t UInt32() {
        uint32_t value = 0;
        EXPECT_EQ(Lrpc2MsgGetUInt32(msg_, &value), 0);
        return value;
    }
    // The default is true, so a failed read also fails the EXPECT_FALSE checks that follow it.
    bool Bool() {
        bool value = true;
        EXPECT_EQ(Lrpc2MsgGetBool(msg_, &value), 0);
        return value;
    }
    // "<null>" for a null string.
    std::string String() {
        char* text = nullptr;
        EXPECT_EQ(Lrpc2MsgGetString(msg_, &text), 0);
        // A null string becomes "<null>" so that it can still be compared as a std::string. The
        // text is copied before the codec's copy is freed.
        std::string out = text != nullptr ? text : "<null>";
        Lrpc2MsgFreeString(text, false);
        return out;
    }
    std::vector<uint8_t> Blob() {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(Lrpc2MsgGetBlob(msg_, &data, &length), 0);
        // The bytes are copied out before the blob is freed, so the vector outlives the message.
        std::vector<uint8_t> out(data, data + length);
        Lrpc2MsgFreeBlob(data, length, false);
        return out;
    }
    // Catches extra trailing fields that field-by-field reads alone would not notice.
    void ExpectEnd() { EXPECT_EQ(Lrpc2MsgAtEnd(msg_), LRPC2_MSG_AT_END); }

private:
    Lrpc2Message* msg_ = nullptr;
};

// Sets or removes an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // A null value unsets the variable. The previous value is saved first, so the destructor can
    // restore either its presence or its absence.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (hadOld_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    // old_ only means something when hadOld_ is true; an unset variable and an empty one are kept
    // apart.
    std::string name_, old_;
    bool hadOld_ = false;
};

// These values come back in the session-start body. unixSessionId appears there twice: as the
// shell pid and as the pgid that the refused-token message names.
SessionStartInfo SampleStart() {
    SessionStartInfo info;
    info.unixSessionId = 4242;
    info.userName = "alice";
    info.parentTty = "/dev/pts/3";
    info.loginRecordTty = "/dev/pts/4";
    info.remoteAddress = "10.1.2.3";
    info.remoteHost = "client.example";
    info.args = {"-zcxsh", "-c", "ls -l"};
    return info;
}

class Lrpc2IfaceTest : public ::testing::Test {
protected:
    // ASSERT inside a helper only aborts the helper, so later test code still runs after a failed
    // start. The third ConnectTo argument bounds the handshake wait, as the stalled-handshake test
    // shows with 1.
    void StartDaemon(const std::vector<std::string>& options = {}, const std::string& answers = "") {
        ASSERT_TRUE(daemon_.Start(options, answers));
        ASSERT_TRUE(iface_.ConnectTo(daemon_.SocketPath().c_str(), 5, 5));
    }
    // Returns an empty CapturedFrame when nothing was captured, so callers never index an empty
    // vector; the EXPECT records the problem.
    CapturedFrame LastFrame() {
        std::vector<CapturedFrame> frames = daemon_.Frames();
        EXPECT_FALSE(frames.empty());
        return frames.empty() ? CapturedFrame() : frames.back();
    }
    // Requires both acceptance and status 0, so tests that build on it start from an accepted
    // session with a session id.
    void StartSession() {
        int32_t status = -1;
        ASSERT_TRUE(iface_.StartSession(SampleStart(), &status));
        ASSERT_EQ(status, 0);
    }

    CxdDevRunner daemon_;
    LRPC2Iface iface_;
};

TEST_F(Lrpc2IfaceTest, SessionStartCarriesSixteenFieldsInOrder) {
    ScopedEnv term("TERM", "vt220");
    ScopedEnv auth("CX_SESSION_ID_AUTH", nullptr);
    ScopedEnv id("CX_SESSION_ID", kSessionId);
    StartDaemon();
    StartSession();

    const CapturedFrame frame = LastFrame();
    EXPECT_EQ(frame.id, 201u);
    BodyReader body(frame);
    ASSERT_TRUE(body.ok());
    // The first two int32 fields are this process's pid and its parent's pid.
    EXPECT_EQ(body.Int32(), getpid());
    EXPECT_EQ(body.Int32(), getppid());
    EXPECT_EQ(body.Int32(), 4242);
    EXPECT_EQ(body.Int32(), 4242);
    EXPECT_EQ(body.String(), "alice");
    EXPECT_EQ(body.String(), "/dev/pts/3");
    EXPECT_EQ(body.String(), "/dev/pts/4");
    EXPECT_EQ(body.String(), "10.1.2.3");
    EXPECT_EQ(body.String(), "client.example");
    // Taken from TERM, which the ScopedEnv above sets to vt220.
    EXPECT_EQ(body.String(), "vt220");
    EXPECT_FALSE(body.Bool());
    EXPECT_EQ(body.String(), kSessionId);  // the test runner is no terminal window program
    // Empty here, with CX_SESSION_ID_AUTH unset for this test.
    EXPECT_EQ(body.String(), "");
    // The argument count, followed by that many argument strings.
    EXPECT_EQ(body.Int32(), 3);
    // The first argument does not arrive as "-zcxsh"; the interface sends this text in its place.
    EXPECT_EQ(body.String(), "-zandrelcx");
    EXPECT_EQ(body.String(), "-c");
    EXPECT_EQ(body.String(), "ls -l");
    // Two trailing uint32 fields, both zero for a session start.
    EXPECT_EQ(body.UInt32(), 0u);
    EXPECT_EQ(body.UInt32(), 0u);
    body.ExpectEnd();
}

// Shows how empty inputs are sent: an empty login-record tty and an empty address go as "", an
// empty host as "N/A", and an unset TERM as "unknown".
TEST_F(Lrpc2IfaceTest, SessionStartWithNothingKnownSendsEmptyAddressAndHostNA) {
    ScopedEnv term("TERM", nullptr);
    StartDaemon();
    SessionStartInfo info = SampleStart();
    info.remoteAddress.clear();
    info.remoteHost.clear();
    info.loginRecordTty.clear();
    int32_t status = -1;
    ASSERT_TRUE(iface_.StartSession(info, &status));

    BodyReader body(LastFrame());
    // Skips the four int32 fields and the user name to reach the parent tty.
    for (int i = 0; i < 5; ++i) {
        if (i < 4) body.Int32(); else body.String();
    }
    EXPECT_EQ(body.String(), "/dev/pts/3");
    EXPECT_EQ(body.String(), "");
    EXPECT_EQ(body.String(), "");
    EXPECT_EQ(body.String(), "N/A");
    EXPECT_EQ(body.String(), "unknown");
}

TEST_F(Lrpc2IfaceTest, AcceptedSessionIdIsTheDaemonGuidInGuidOrder) {
    StartDaemon();
    // No id exists before a session start has been accepted.
    EXPECT_EQ(iface_.GetSessionId(), nullptr);
    StartSession();
    const char* id = iface_.GetSessionId();
    ASSERT_NE(id, nullptr);
    // cxd-dev names its record by the same text form of the GUID it sent.
    const std::vector<std::string> files = daemon_.SessionFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], daemon_.RecordDirectory() + "/" + id);
    // EXPECT_EQ on const char* compares pointers, so this checks that the same cached buffer is
    // returned rather than a fresh copy.
    EXPECT_EQ(iface_.GetSessionId(), id);  // cached
    EXPECT_TRUE(iface_.SessionStarted());
}

// Data and window-size messages draw from one counter. The data message gets 1, the window change
// gets 2, and the next number handed out is 3.
TEST_F(Lrpc2IfaceTest, DataAndWindowSizeShareOneSequenceStartingAtOne) {
    StartDaemon();
    StartSession();
    EXPECT_EQ(iface_.SendSessionData(SESSION_DATA_INPUT, "ls\r", 3), 0);
    // Little-endian layout: a two-byte id (0x33 = 51), then each field as a kind byte and its
    // value. The blob carries a four-byte length of 3 before its bytes. The 64-bit sequence is
    // split into a high word 0 and a low word 1, and a zero byte ends the body.
    const std::vector<uint8_t> expected = {
        0x33, 0x00,                                // id 51
        0x02, 0x01, 0x00, 0x00, 0x00,              // int32 stream 1
        0x06, 0x03, 0x00, 0x00, 0x00, 'l', 's', '\r',  // blob
        0x03, 0x00, 0x00, 0x00, 0x00,              // sequence high word
        0x03, 0x01, 0x00, 0x00, 0x00,              // sequence low word
        0x00};
    EXPECT_EQ(LastFrame().body, expected);

    EXPECT_EQ(iface_.SendWindowSizeChange(132, 43, 640, 480), 0);
    BodyReader size(LastFrame());
    EXPECT_EQ(size.Int32(), 132);
    EXPECT_EQ(size.Int32(), 43);
    EXPECT_EQ(size.Int32(), 640);
    EXPECT_EQ(size.Int32(), 480);
    // The same two-word sequence layout: high word 0, low word 2.
    EXPECT_EQ(size.UInt32(), 0u);
    EXPECT_EQ(size.UInt32(), 2u);
    size.ExpectEnd();
    EXPECT_EQ(iface_.NextSequenceNumber(), 3u);
}

TEST_F(Lrpc2IfaceTest, DataWithoutBytesIsANullBlob) {
    StartDaemon();
    // Works without a started session, so the sequence still begins at 1.
    EXPECT_EQ(iface_.SendSessionData(SESSION_DATA_OUTPUT, nullptr, 0), 0);
    const std::vector<uint8_t>& body = LastFrame().body;
    ASSERT_GE(body.size(), 12u);
    // Offset 7 skips the 2-byte id and the 5-byte stream field. A null pointer with length 0 is
    // sent as a blob whose length is all ones (0xffffffff), not as an empty blob.
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 7, body.begin() + 12),
              (std::vector<uint8_t>{0x06, 0xff, 0xff, 0xff, 0xff}));
}

struct SimpleRequestCase {
    const char* name;
    std::function<void(LRPC2Iface&)> call;
    uint32_t id;
    const char* fields;  // as the daemon's field renderer writes them
};

class SimpleRequestTest : public Lrpc2IfaceTest,
                          public ::testing::WithParamInterface<SimpleRequestCase> {};

TEST_P(SimpleRequestTest, SendsItsFieldsInOrder) {
    // The answers script makes bob's audit level 2 and permits only alice. carol, who is not
    // listed, gets 0, and bob is refused.
    StartDaemon({}, "auditlevel bob 2\npermitted alice\n");
    GetParam().call(iface_);
    CapturedFrame frame = LastFrame();
    EXPECT_EQ(frame.id, GetParam().id);
    int code = 0;
    // No const_cast is needed here because frame is a non-const copy.
    Lrpc2Message* msg = Lrpc2MsgParse(frame.body.data(), frame.body.size(), true,
                                      Lrpc2GetMessageTable(), 0, &code);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(DescribeFields(msg), GetParam().fields);
    Lrpc2MsgFree(msg);
}

// Each case pairs one call with its expected message id and rendered fields. The error stream is
// sent as stream 2, where input used stream 1 in the byte-level test above.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimpleRequestTest,
    ::testing::Values(
        SimpleRequestCase{"Pgid", [](LRPC2Iface& i) { i.SendSessionPgid(777); }, 65, "int32:777"},
        SimpleRequestCase{"Ping", [](LRPC2Iface& i) { i.Ping(); }, 10, ""},
        SimpleRequestCase{"End", [](LRPC2Iface& i) { i.EndSession(); }, 70, "uint32:0 uint32:0"},
        SimpleRequestCase{"AuditLevel",
                          [](LRPC2Iface& i) { EXPECT_EQ(i.GetAuditLevel("bob"), 2); }, 700,
                          "string:\"bob\""},
        SimpleRequestCase{"AuditLevelDefault",
                          [](LRPC2Iface& i) { EXPECT_EQ(i.GetAuditLevel("carol"), 0); }, 700,
                          "string:\"carol\""},
        SimpleRequestCase{"Permitted",
                          [](LRPC2Iface& i) { EXPECT_TRUE(i.IsUserAlwaysPermittedLogin("alice")); },
                          800, "string:\"alice\""},
        SimpleRequestCase{"NotPermitted",
                          [](LRPC2Iface& i) { EXPECT_FALSE(i.IsUserAlwaysPermittedLogin("bob")); },
                          800, "string:\"bob\""},
        SimpleRequestCase{"ErrorOutput",
                          [](LRPC2Iface& i) { i.SendSessionData(SESSION_DATA_ERROR, "e", 1); }, 51,
                          "int32:2 blob:\"e\" uint32:0 uint32:1"}),
    [](const ::testing::TestParamInfo<SimpleRequestCase>& info) { return info.param.name; });

TEST_F(Lrpc2IfaceTest, ResumeSendsGuidTokenAndIds) {
    StartDaemon();
    StartSession();
    // The daemon's record holds the token as " token=" followed by 32 hex characters, which parse
    // into 16 bytes.
    const std::vector<uint8_t> startReplyToken = [&] {
        // The token the daemon handed out is in its record of the session start.
        const std::string record = ReadWholeFile(daemon_.SessionFiles().at(0));
        const size_t at = record.find(" token=");
        std::vector<uint8_t> token;
        ParseHexBytes(record.substr(at + 7, 32), &token);
        return token;
    }();
    ASSERT_EQ(startReplyToken.size(), 16u);

    EXPECT_EQ(iface_.ResumeSession(4242), 0);
    const CapturedFrame frame = LastFrame();
    EXPECT_EQ(frame.id, 43u);
    BodyReader body(frame);
    const std::vector<uint8_t> guid = body.Blob();
    ASSERT_EQ(guid.size(), 16u);
    // The second field is the terminal name of standard input, or "" when standard input is not a
    // terminal.
    EXPECT_EQ(body.String(), isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : "");
    EXPECT_EQ(body.Int32(), 4242);
    EXPECT_EQ(body.Blob(), startReplyToken);
    EXPECT_EQ(body.Int32(), getpid());
    body.ExpectEnd();
}

// Without a started session there is no token. Resume throws before sending, with an empty GUID in
// the message, and the frame count stays unchanged.
TEST_F(Lrpc2IfaceTest, ResumeWithoutTokenThrowsAndSendsNothing) {
    StartDaemon();
    iface_.Ping();
    const size_t before = daemon_.Frames().size();
    try {
        iface_.ResumeSession(1);
        FAIL() << "resume without a token was sent";
    } catch (const LRPC2Exception& e) {
        EXPECT_STREQ(e.what(),
                     "Cxsh is trying to send an empty continue messsage body to daemon (GUID=).");
    }
    EXPECT_EQ(daemon_.Frames().size(), before);
}

// With --empty-token the daemon accepts but hands back a zero-size token. StartSession turns that
// into an exception carrying the start's identifying details.
TEST_F(Lrpc2IfaceTest, EmptyContinuationTokenIsRefused) {
    StartDaemon({"--empty-token"});
    int32_t status = -1;
    try {
        iface_.StartSession(SampleStart(), &status);
        FAIL() << "an empty token was accepted";
    } catch (const LRPC2Exception& e) {
        const std::string text = e.what();
        // rfind(prefix, 0) == 0 is a starts-with test; the ppid part that follows varies, so only
        // the prefix is pinned.
        EXPECT_EQ(text.rfind("Cxd's reply for start session message has zero size body. (Cxsh pid=" +
                                 std::to_string(getpid()) + ", ppid=",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("shellPid=4242, pgid=4242, tty=/dev/pts/3, slaveTty=/dev/pts/4, "
                            "remoteIp=10.1.2.3, hostname=client.example, Identifier="),
                  std::string::npos)
            << text;
    }
}

// With --null-token the session is accepted and gets an id, but resume still refuses to send. The
// refusal names that id as the GUID.
TEST_F(Lrpc2IfaceTest, NullContinuationTokenLeavesNothingToResumeWith) {
    StartDaemon({"--null-token"});
    StartSession();
    const char* id = iface_.GetSessionId();
    ASSERT_NE(id, nullptr);
    const size_t before = daemon_.Frames().size();
    try {
        iface_.ResumeSession(4242);
        FAIL() << "resume without a token was sent";
    } catch (const LRPC2Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Cxsh is trying to send an empty continue messsage body to daemon (GUID=") +
                      id + ").");
    }
    EXPECT_EQ(daemon_.Frames().size(), before);
}

struct StartReplyCase {
    const char* name;
    std::vector<std::string> options;
    bool accepted;
    int32_t status;
};

class StartReplyTest : public Lrpc2IfaceTest,
                       public ::testing::WithParamInterface<StartReplyCase> {};

// SessionStarted is true even when the start is declined. Only an accepted start yields a session
// id.
TEST_P(StartReplyTest, ReturnsAcceptedAndStatus) {
    StartDaemon(GetParam().options);
    int32_t status = -1;
    EXPECT_EQ(iface_.StartSession(SampleStart(), &status), GetParam().accepted);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_TRUE(iface_.SessionStarted());
    EXPECT_EQ(iface_.GetSessionId() != nullptr, GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StartReplyTest,
    ::testing::Values(StartReplyCase{"Accepted", {}, true, 0},
                      StartReplyCase{"Declined", {"--decline"}, false, 0},
                      StartReplyCase{"NoDiskSpace", {"--status", "1:1:201"}, false, 1},
                      StartReplyCase{"SpoolLimit", {"--status", "2:1:201"}, false, 2},
                      StartReplyCase{"ThroughChallenge", {"--challenge"}, true, 0}),
    [](const ::testing::TestParamInfo<StartReplyCase>& info) { return info.param.name; });

TEST_F(Lrpc2IfaceTest, DataStatusesComeBackAsScripted) {
    StartDaemon({"--status", "3:2:51"});
    EXPECT_EQ(iface_.SendSessionData(SESSION_DATA_OUTPUT, "a", 1), 3);
    EXPECT_EQ(iface_.SendSessionData(SESSION_DATA_OUTPUT, "a", 1), 3);
    EXPECT_EQ(iface_.SendSessionData(SESSION_DATA_OUTPUT, "a", 1), 0);
}

// After the daemon's challenge, the interface answers the pgid request (id 65) with an id-3
// message that has no fields: bytes 0x03 0x00 0x00.
TEST_F(Lrpc2IfaceTest, ChallengeIsAnsweredWithAnEmptyId3Message) {
    StartDaemon({"--challenge"});
    iface_.SendSessionPgid(5);
    const std::vector<CapturedFrame> frames = daemon_.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 65u);
    EXPECT_EQ(frames[1].body, (std::vector<uint8_t>{0x03, 0x00, 0x00}));
}

TEST_F(Lrpc2IfaceTest, SendWithoutConnectionThrows) {
    LRPC2Iface unconnected;
    EXPECT_FALSE(unconnected.IsConnected());
    try {
        unconnected.Ping();
        FAIL() << "sent without a connection";
    } catch (const LRPC2Exception& e) {
        EXPECT_STREQ(e.what(), "Can't send an lrpc2 message yet, not connected");
    }
}

// Which transport error appears depends on when the closed socket is noticed, so both texts are
// accepted. Neither one counts as a time-out.
TEST_F(Lrpc2IfaceTest, ClosedConnectionIsATransportFailure) {
    StartDaemon({"--close-after", "2"});
    iface_.Ping();
    try {
        iface_.Ping();
        FAIL() << "no failure from a closed connection";
    } catch (const LRPC2Exception& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text == "Unable to send lrpc2 message: 404 (Socket closed)" ||
                    text == "Unable to send lrpc2 message: 405 (Socket error)")
            << text;
    }
    EXPECT_FALSE(iface_.TimedOut());
}

class SilentDaemonTest : public Lrpc2IfaceTest,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(SilentDaemonTest, SetsTheTimedOutFlag) {
    StartDaemon(GetParam());
    int code = 0;
    // A hand-built ping lets the test pass its own time-out to Send. Send returns a reply that the
    // caller must free.
    Lrpc2Message* ping = Lrpc2MsgCreate(LRPC2_ID_CX_PING, Lrpc2GetMessageTable(), 8, &code);
    ASSERT_EQ(Lrpc2MsgComplete(ping), 0);
    try {
        Lrpc2MsgFree(iface_.Send(ping, 1));
        FAIL() << "a silent daemon answered";
    } catch (const LRPC2Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to send lrpc2 message: 408 (Timeout during operation)");
    }
    EXPECT_TRUE(iface_.TimedOut());
}

// A daemon that stops answering altogether, and one whose replies come later than the time-out.
INSTANTIATE_TEST_SUITE_P(Scripts, SilentDaemonTest,
                         ::testing::Values(std::vector<std::string>{"--stall", "1:3"},
                                           std::vector<std::string>{"--delay", "2500"}));

// A second client's first message stalls the daemon. The loop waits until that frame is captured,
// so this interface's handshake is certain to hit the stall. Its 1-second wait fails and sets
// TimedOut; after the stall ends, a successful connect clears the flag.
TEST_F(Lrpc2IfaceTest, HandshakeTimeOutSetsAndSuccessClearsTheFlag) {
    StartDaemon({"--stall", "1:3"});
    std::thread stalling([this] {
        LRPC2Iface other;
        if (other.ConnectTo(daemon_.SocketPath().c_str(), 5, 5)) {
            try {
                other.Ping();  // the first message: the daemon stops answering for 3 s
            } catch (const LRPC2Exception&) {
            }
        }
    });
    while (daemon_.Frames().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(iface_.ConnectTo(daemon_.SocketPath().c_str(), 5, 1));
    EXPECT_TRUE(iface_.TimedOut());
    stalling.join();
    EXPECT_TRUE(iface_.ConnectTo(daemon_.SocketPath().c_str(), 5, 5));
    EXPECT_FALSE(iface_.TimedOut());
}

// A missing socket fails the connect without counting as a time-out.
TEST_F(Lrpc2IfaceTest, ConnectToMissingSocketFails) {
    EXPECT_FALSE(iface_.ConnectTo((daemon_.Directory() + "/none").c_str(), 1, 1));
    EXPECT_FALSE(iface_.IsConnected());
    EXPECT_FALSE(iface_.TimedOut());
}

// The inherited id field as sent by a client whose parent process carries the given name.
std::string InheritedFieldFromParentNamed(CxdDevRunner& daemon, const char* parentName) {
    // The middle process renames itself with PR_SET_NAME so that the client sees a parent of that
    // name. Exit statuses pass the client's success back up, and _exit keeps forked children from
    // running the test framework's exit handlers.
    const pid_t parent = fork();
    if (parent == 0) {
        prctl(PR_SET_NAME, parentName);
        const pid_t client = fork();
        if (client == 0) {
            LRPC2Iface iface;
            int32_t status = 0;
            const bool ok = iface.ConnectTo(daemon.SocketPath().c_str(), 5, 5) &&
                            iface.StartSession(SampleStart(), &status);
            _exit(ok ? 0 : 1);
        }
        int wait = 0;
        waitpid(client, &wait, 0);
        _exit(WIFEXITED(wait) ? WEXITSTATUS(wait) : 1);
    }
    int wait = 0;
    waitpid(parent, &wait, 0);
    EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0);
    const std::vector<CapturedFrame> frames = daemon.Frames();
    if (frames.empty()) return "<no frame>";
    BodyReader body(frames.back());
    // Skips four int32 fields, six strings and the flag to reach the inherited id field.
    for (int i = 0; i < 4; ++i) body.Int32();
    for (int i = 0; i < 6; ++i) body.String();
    body.Bool();
    return body.String();
}

// With an xterm parent the inherited id is dropped and sent as empty. With an sshd parent the
// CX_SESSION_ID value is passed on.
TEST(InheritedSessionIdEndToEnd, TerminalWindowParentStartsAFreshSession) {
    ScopedEnv id("CX_SESSION_ID", kSessionId);
    ScopedEnv auth("CX_SESSION_ID_AUTH", nullptr);
    CxdDevRunner daemon;
    ASSERT_TRUE(daemon.Start({}));
    EXPECT_EQ(InheritedFieldFromParentNamed(daemon, "xterm"), "");
    EXPECT_EQ(InheritedFieldFromParentNamed(daemon, "sshd"), kSessionId);
}

}  // namespace
