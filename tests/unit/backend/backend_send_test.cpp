// What reaches the daemon for each pattern of Send calls: buffering, ordering, flush rules,
// input cut at carriage returns, and the one sequence shared by data and window sizes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_support.h"
#include "session_state.h"

namespace {

using betest::Message;

struct Op {
    int32_t stream;
    std::string data;
};
using Expected = std::vector<std::pair<int32_t, std::string>>;  // stream code, data

// Expected messages are split by when they appear; a non-empty byFlush also means data must still
// be buffered after the sends.
struct SendCase {
    const char* name;
    const char* config;
    std::vector<Op> ops;
    Expected beforeFlush;  // messages the daemon has once the sends returned
    Expected byFlush;      // further messages sent by Flush
};

// Lets gtest name a failing case instead of dumping its fields.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class BackendSendTest : public ::testing::TestWithParam<SendCase> {
protected:
    // Starts the daemon before constructing the backend so that construction connects, then opens
    // the session, asserting each step.
    void Open(const std::string& config) {
        session_ = std::make_unique<betest::SessionSetup>(config);
        ASSERT_TRUE(daemon_.Start({}));
        backend_ = std::make_unique<LRPC2Backend>(betest::PathsFor(daemon_, session_->Dir()));
        ASSERT_TRUE(backend_->Connected());
        char arg0[] = "-zcxsh";
        char* argv[] = {arg0, nullptr};
        ASSERT_EQ(backend_->Open(getsid(0), "", "", "-zcxsh", 1, argv, environ), BE_OPEN_OK);
    }
    // Keeps only data messages, as stream code and text; the cases show BE_DATA, BE_DATA_IN and
    // BE_DATA_ERR arriving as 0, 1 and 2.
    Expected DataSent() {
        Expected out;
        for (const Message& m : betest::DataOnly(betest::Decode(daemon_.Frames())))
            out.emplace_back(m.stream, m.data);
        return out;
    }

    CxdDevRunner daemon_;
    std::unique_ptr<betest::SessionSetup> session_;
    std::unique_ptr<LRPC2Backend> backend_;
};

TEST_P(BackendSendTest, DaemonGetsTheExpectedMessages) {
    const SendCase& c = GetParam();
    Open(c.config);
    // Every single Send must succeed, even when it only fills the buffer.
    for (const Op& op : c.ops) EXPECT_EQ(backend_->Send(op.stream, op.data.data(), op.data.size()), 0);
    EXPECT_EQ(DataSent(), c.beforeFlush);
    EXPECT_EQ(backend_->HasBufferedData(), !c.byFlush.empty());
    // Flush must return 0 and leave the daemon with beforeFlush followed by byFlush, with nothing
    // buffered.
    EXPECT_EQ(backend_->Flush(), 0);
    Expected all = c.beforeFlush;
    all.insert(all.end(), c.byFlush.begin(), c.byFlush.end());
    EXPECT_EQ(DataSent(), all);
    EXPECT_FALSE(backend_->HasBufferedData());
}

// Lengths around a 256-byte buffer: 200 then 100 would overflow it, 300 alone exceeds it, and 256
// fills it exactly yet still waits for Flush.
const std::string k200(200, 'a'), k100(100, 'b'), k300(300, 'x'), k256(256, 'y');

// Input is held until a carriage return or escape. New input first sends pending output, but new
// output sends pending input only when it is large, holds a line end or is error output. Flush
// sends input before output.
INSTANTIATE_TEST_SUITE_P(
    Buffered, BackendSendTest,
    ::testing::Values(
        SendCase{"TwoLettersThenCarriageReturnGoTogether", "",
                 {{BE_DATA_IN, "l"}, {BE_DATA_IN, "s"}, {BE_DATA_IN, "\r"}}, {{1, "ls\r"}}, {}},
        SendCase{"LargeOutputWithEmptyBufferGoesAtOnce", "", {{BE_DATA, k300}}, {{0, k300}}, {}},
        SendCase{"TwoHundredThenHundredAreTwoMessages", "", {{BE_DATA, k200}, {BE_DATA, k100}},
                 {{0, k200}, {0, k100}}, {}},
        SendCase{"FullBufferOfExactly256BytesWaits", "", {{BE_DATA, k256}}, {}, {{0, k256}}},
        SendCase{"PendingInputGoesBeforeLargeOutput", "", {{BE_DATA_IN, "ab"}, {BE_DATA, k300}},
                 {{1, "ab"}, {0, k300}}, {}},
        SendCase{"PendingOutputGoesBeforeNewInput", "", {{BE_DATA, "$ "}, {BE_DATA_IN, "x"}}, {{0, "$ "}},
                 {{1, "x"}}},
        SendCase{"LineEndInOutputSendsPendingInputFirst", "", {{BE_DATA_IN, "ab"}, {BE_DATA, "ab\r\n"}},
                 {{1, "ab"}, {0, "ab\r\n"}}, {}},
        SendCase{"ErrorOutputFlushesBothBuffersFirst", "",
                 {{BE_DATA_IN, "i"}, {BE_DATA, "o"}, {BE_DATA_ERR, "e"}}, {{1, "i"}, {0, "o"}, {2, "e"}}, {}},
        SendCase{"EscapeFlushesInput", "", {{BE_DATA_IN, "\x1b"}}, {{1, "\x1b"}}, {}},
        SendCase{"InputOverflowSendsTheBufferThenTheNewData", "", {{BE_DATA_IN, k200}, {BE_DATA_IN, k100}},
                 {{1, k200}, {1, k100}}, {}},
        SendCase{"FlushSendsInputBeforeOutput", "", {{BE_DATA_IN, "i"}, {BE_DATA_IN, "j"}, {BE_DATA, "o"}}, {},
                 {{1, "ij"}, {0, "o"}}},
        SendCase{"BufferedInputIsCutAtCarriageReturnsWhenSent", "", {{BE_DATA_IN, "a\rb\r"}},
                 {{1, "a\r"}, {1, "b\r"}}, {}}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// Without buffering every Send goes at once; input is cut after each carriage return, with no
// empty tail, unless multi.fragment is false, and output is never cut.
INSTANTIATE_TEST_SUITE_P(
    Unbuffered, BackendSendTest,
    ::testing::Values(
        SendCase{"InputIsCutAfterEveryCarriageReturn", "cxsh.buffer.enable=false\n", {{BE_DATA_IN, "a\rb\rc"}},
                 {{1, "a\r"}, {1, "b\r"}, {1, "c"}}, {}},
        SendCase{"InputEndingInCarriageReturnHasNoEmptyTail", "cxsh.buffer.enable=false\n",
                 {{BE_DATA_IN, "ab\r"}}, {{1, "ab\r"}}, {}},
        SendCase{"WithoutMultiFragmentInputIsOneMessage",
                 "cxsh.buffer.enable=false\ncxsh.buffer.multi.fragment=false\n", {{BE_DATA_IN, "a\rb\rc"}},
                 {{1, "a\rb\rc"}}, {}},
        SendCase{"OutputIsNeverCut", "cxsh.buffer.enable=false\n", {{BE_DATA, "a\rb"}, {BE_DATA_ERR, "e\r"}},
                 {{0, "a\rb"}, {2, "e\r"}}, {}}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

class BackendSequenceTest : public BackendSendTest {};

// Data (51) and window-size (61) messages must be numbered 1, 2, 3 and onward in the order sent,
// as one sequence across both kinds.
TEST_F(BackendSequenceTest, DataAndWindowSizesShareOneRisingSequence) {
    Open("");
    EXPECT_NE(session_->Log().find("cxsh's buffer is enabled"), std::string::npos);
    EXPECT_EQ(backend_->Send(BE_PGID, nullptr, 4321), 0);
    struct winsize ws = {24, 80, 640, 480};
    EXPECT_EQ(backend_->Send(BE_WINSIZE, &ws, sizeof ws), 0);
    EXPECT_EQ(backend_->Send(BE_DATA, "-/bin/bash ", 11), 0);
    // Flush sends the buffered "-/bin/bash " as a message of its own, ahead of "\r\n".
    EXPECT_EQ(backend_->Flush(), 0);
    EXPECT_EQ(backend_->Send(BE_DATA, "\r\n", 2), 0);
    ws.ws_row = 50;
    EXPECT_EQ(backend_->Send(BE_WINSIZE, &ws, sizeof ws), 0);
    EXPECT_EQ(backend_->Send(BE_DATA_IN, "ls\r", 3), 0);

    std::vector<Message> messages = betest::Decode(daemon_.Frames());
    std::vector<uint32_t> ids;
    uint64_t expectedSequence = 1;
    for (const Message& m : messages) {
        ids.push_back(m.id);
        if (m.id == 51 || m.id == 61) {
            EXPECT_EQ(m.sequence, expectedSequence++) << "message " << m.id;
        }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{201, 65, 61, 51, 51, 61, 51}));
    EXPECT_EQ(messages[1].ints, (std::vector<int32_t>{4321}));
    EXPECT_EQ(messages[2].ints, (std::vector<int32_t>{80, 24, 640, 480}));  // columns first
    // Only the row count changed, to 50.
    EXPECT_EQ(messages[5].ints, (std::vector<int32_t>{80, 50, 640, 480}));
}

TEST_F(BackendSequenceTest, MalformedSendsAreRefusedWithoutReachingTheDaemon) {
    Open("");
    const size_t before = daemon_.Frames().size();
    struct winsize ws = {24, 80, 0, 0};
    // Each malformed call returns 2 and sends nothing: a length shorter than struct winsize, null
    // data with a non-zero length, and stream codes 0 and 6, the last two logged as invalid.
    EXPECT_EQ(backend_->Send(BE_WINSIZE, &ws, 4), 2);
    EXPECT_EQ(backend_->Send(BE_WINSIZE, nullptr, 8), 2);
    // Send's stream argument 0 is refused even though BE_DATA messages arrive with stream code 0,
    // so the argument and the message code are different numbers.
    EXPECT_EQ(backend_->Send(0, "x", 1), 2);
    EXPECT_EQ(backend_->Send(6, "x", 1), 2);
    EXPECT_EQ(backend_->Send(BE_DATA, nullptr, 10), 2);
    EXPECT_EQ(daemon_.Frames().size(), before);
    EXPECT_EQ(session_->Count("Invalid stream type: 0"), 1);
    EXPECT_EQ(session_->Count("Invalid stream type: 6"), 1);
}

}  // namespace
