#include "pump_data.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

#include "masking.h"
#include "relay_test_support.h"
#include "stream_channel.h"
#include "zfw/exception.h"

using namespace relaytest;

namespace {

class PumpDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSession(&backend);
        SetNonBlocking(src.r);
        SetNonBlocking(dst.r);
        SetNonBlocking(dst.w);
    }
    void TearDown() override { gSession.backend = nullptr; }

    // A channel from src to dst, the child's side being an unrelated descriptor number.
    PumpChannel Channel() {
        PumpChannel ch;
        InitPumpChannel(ch, src.r, dst.w);
        return ch;
    }

    RecordingBackend backend;
    Pipe src, dst;
};

struct AuditCase {
    const char* name;
    int type;
    int32_t stream;
    bool audit;
    bool sshdNoTerminal;
    std::string input;
    // What the backend must receive: stream id and bytes (stream 0: nothing at all).
    int32_t expectStream;
    std::string expectAudit;
};

TEST_F(PumpDataTest, DeliversChunkUnchangedAndAuditsItByStreamRules) {
    const AuditCase cases[] = {
        {"tty output", TTY_TYPE, BE_DATA, true, false, "ls\r\nfile\n", BE_DATA, "ls\r\nfile\n"},
        {"pipe output gets CR before LF", PIPE_TYPE, BE_DATA, true, false, "a\nb\n", BE_DATA, "a\r\nb\r\n"},
        {"pipe input becomes output stream", PIPE_TYPE, BE_DATA_IN, true, false, "x\n", BE_DATA, "x\r\n"},
        {"pipe input under sshd keeps input stream", PIPE_TYPE, BE_DATA_IN, true, true, "x\n", BE_DATA_IN,
         "x\r\n"},
        {"tty error output", TTY_TYPE, BE_DATA_ERR, true, false, "oops\n", BE_DATA_ERR, "oops\n"},
        {"not audited", TTY_TYPE, BE_DATA, false, false, "secret\n", 0, ""},
    };
    for (const AuditCase& c : cases) {
        SCOPED_TRACE(c.name);
        backend.sent.clear();
        gSession.sshdNoTerminal = c.sshdNoTerminal;
        PumpChannel ch = Channel();
        WriteAll(src.w, c.input);
        EXPECT_FALSE(PumpData(ch, c.audit, c.type, c.stream));
        EXPECT_EQ(Drain(dst.r), c.input);
        EXPECT_EQ(ch.residualLen, 0);
        if (c.expectStream == 0) {
            EXPECT_TRUE(backend.sent.empty());
        } else {
            ASSERT_EQ(backend.sent.size(), 1u);
            EXPECT_EQ(backend.sent[0].stream, c.expectStream);
            EXPECT_EQ(backend.sent[0].data, c.expectAudit);
        }
    }
}

TEST_F(PumpDataTest, EndOfFileClosesDestinationAndReportsTrue) {
    PumpChannel ch = Channel();
    src.CloseWrite();
    EXPECT_TRUE(PumpData(ch, true, TTY_TYPE, BE_DATA));
    EXPECT_EQ(fcntl(dst.w, F_GETFD), -1);  // closed by PumpData
    dst.w = -1;
    EXPECT_TRUE(backend.sent.empty());
}

TEST_F(PumpDataTest, NothingToReadMovesNothing) {
    PumpChannel ch = Channel();
    EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA));
    EXPECT_EQ(Drain(dst.r), "");
    EXPECT_TRUE(backend.sent.empty());
}

TEST_F(PumpDataTest, ReadAndWriteErrorsRaiseIoExceptionWithTheirTexts) {
    {
        PumpChannel ch = Channel();
        ch.srcFd = 987;  // not open
        try {
            PumpData(ch, true, TTY_TYPE, BE_DATA);
            ADD_FAILURE() << "no exception";
        } catch (const zfw::IOException& e) {
            EXPECT_STREQ(e.what(), "PumpData error reading: Bad file descriptor");
        }
    }
    {
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
        PumpChannel ch = Channel();
        dst.CloseRead();
        WriteAll(src.w, "hello");
        try {
            PumpData(ch, true, TTY_TYPE, BE_DATA);
            ADD_FAILURE() << "no exception";
        } catch (const zfw::IOException& e) {
            EXPECT_STREQ(e.what(), "PumpData error writing 5 bytes: Broken pipe");
        }
        sigaction(SIGPIPE, &previous, nullptr);
        EXPECT_TRUE(backend.sent.empty());  // nothing audited that never left
    }
}

// A destination that takes nothing keeps the chunk as residual: it is audited once, delivered
// later in order, and the source is not read while the residual waits.
TEST_F(PumpDataTest, FullDestinationKeepsResidualAuditedOnceAndInOrder) {
    const size_t filled = FillPipe(dst.w);
    PumpChannel ch = Channel();
    std::string first(kMaxChunk, 'a');
    first[100] = 'b';
    WriteAll(src.w, first);
    EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA));
    EXPECT_EQ(ch.residualLen, kMaxChunk);
    EXPECT_TRUE(ch.residualAudited);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0].data, first);

    WriteAll(src.w, "next");
    // Still full: the residual stays, "next" stays unread.
    EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA));
    EXPECT_EQ(ch.residualLen, kMaxChunk);

    std::string delivered = Drain(dst.r);
    EXPECT_EQ(delivered.size(), filled);
    EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA));
    EXPECT_EQ(ch.residualLen, 0);
    EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA));
    EXPECT_EQ(Drain(dst.r), first + "next");
    EXPECT_EQ(backend.Stream(BE_DATA), first + "next");
    EXPECT_EQ(backend.sent.size(), 2u);
}

// Input from descriptor 0 with a flush delay: the bytes before Enter go at once, Enter and what
// follows wait as residual; the whole chunk is audited at the first write and never again.
TEST_F(PumpDataTest, StdinDelayHoldsCarriageReturnAndAuditsOnce) {
    gSession.stdinFlushDelay = 200;
    gSession.parentFds[STDIN_INDEX] = dst.w;
    StdFdSwap in(0, src.r);
    PumpChannel ch;
    InitPumpChannel(ch, 0, dst.w);
    WriteAll(src.w, "ls\rpwd");
    EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA_IN));
    EXPECT_EQ(Drain(dst.r), "ls");
    EXPECT_TRUE(ch.enterPending);
    EXPECT_TRUE(ch.residualAudited);
    EXPECT_EQ(std::string(ch.residual, static_cast<size_t>(ch.residualLen)), "\rpwd");
    EXPECT_GT(ch.pendingSince.tv_sec, 0);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0].data, "ls\rpwd");

    EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA_IN));
    EXPECT_EQ(Drain(dst.r), "\rpwd");
    EXPECT_FALSE(ch.enterPending);
    EXPECT_EQ(backend.sent.size(), 1u);
}

TEST_F(PumpDataTest, StdinWithoutDelayOrWithoutEnterWritesEverything) {
    const struct {
        unsigned delay;
        std::string input;
    } cases[] = {{0, "ls\r"}, {200, "\rabc"}, {200, "abc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        backend.sent.clear();
        gSession.stdinFlushDelay = c.delay;
        gSession.parentFds[STDIN_INDEX] = dst.w;
        StdFdSwap in(0, src.r);
        PumpChannel ch;
        InitPumpChannel(ch, 0, dst.w);
        WriteAll(src.w, c.input);
        EXPECT_FALSE(PumpData(ch, true, TTY_TYPE, BE_DATA_IN));
        EXPECT_EQ(Drain(dst.r), c.input);
        EXPECT_EQ(ch.residualLen, 0);
        EXPECT_FALSE(ch.enterPending);
        EXPECT_EQ(backend.Stream(BE_DATA_IN), c.input);
    }
}

class StdoutDelayTest : public PumpDataTest {
protected:
    void SetUp() override {
        PumpDataTest::SetUp();
        gSession.stdoutFlushDelay = 100;
        gSession.parentFds[STDOUT_INDEX] = src.r;
    }
    // One pump with the destination on descriptor 1, as the relay's output channel has it.
    bool PumpToStdout(PumpChannel& ch) {
        StdFdSwap out(1, dst.w);
        return PumpData(ch, true, TTY_TYPE, BE_DATA);
    }
    PumpChannel OutChannel() {
        PumpChannel ch;
        InitPumpChannel(ch, src.r, 1);
        return ch;
    }
};

TEST_F(StdoutDelayTest, LeadingCrLfGoesAtOnceAndTheRestAfterIsAuditedWhenWritten) {
    PumpChannel ch = OutChannel();
    WriteAll(src.w, "\r\n$ ");
    EXPECT_FALSE(PumpToStdout(ch));
    EXPECT_EQ(Drain(dst.r), "\r\n");
    EXPECT_TRUE(ch.enterPending);
    EXPECT_FALSE(ch.residualAudited);
    EXPECT_EQ(backend.Stream(BE_DATA), "\r\n");

    EXPECT_FALSE(PumpToStdout(ch));
    EXPECT_EQ(Drain(dst.r), "$ ");
    EXPECT_EQ(backend.Stream(BE_DATA), "\r\n$ ");
}

TEST_F(StdoutDelayTest, JustCrLfOrCrWithoutLfIsWrittenAtOnce) {
    for (const std::string input : {"\r\n", "\rab", "a\r\nb"}) {
        SCOPED_TRACE(input);
        backend.sent.clear();
        PumpChannel ch = OutChannel();
        WriteAll(src.w, input);
        EXPECT_FALSE(PumpToStdout(ch));
        EXPECT_EQ(Drain(dst.r), input);
        EXPECT_FALSE(ch.enterPending);
        EXPECT_EQ(backend.Stream(BE_DATA), input);
    }
}

// The user's terminal full while a leading CR LF is written: the unwritten CR LF (audited) stays
// ahead of the held-back bytes (not yet audited); each byte reaches the audit exactly once.
TEST_F(StdoutDelayTest, CutShortLeadingCrLfKeepsOrderAndAuditsEachByteOnce) {
    FillPipe(dst.w);
    PumpChannel ch = OutChannel();
    WriteAll(src.w, "\r\nrest");
    EXPECT_FALSE(PumpToStdout(ch));
    EXPECT_EQ(ch.residualLen, 6);
    EXPECT_TRUE(ch.enterPending);
    EXPECT_EQ(backend.Stream(BE_DATA), "\r\n");

    Drain(dst.r);
    // The released residual starts with CR LF again: it goes at once, the rest waits once more.
    EXPECT_FALSE(PumpToStdout(ch));
    EXPECT_EQ(Drain(dst.r), "\r\n");
    EXPECT_EQ(backend.Stream(BE_DATA), "\r\n");
    EXPECT_FALSE(PumpToStdout(ch));
    EXPECT_EQ(Drain(dst.r), "rest");
    EXPECT_EQ(backend.Stream(BE_DATA), "\r\nrest");
    EXPECT_EQ(ch.residualLen, 0);
}

// A password typed at a prompt: keys before Enter never reach the audit, the chunk holding Enter
// is audited as the mask text, and the child gets the real bytes.
TEST_F(PumpDataTest, PasswordAtPromptIsWithheldThenMasked) {
    SetUpPromptPatterns();
    Pipe child;
    SetNonBlocking(child.r);
    gSession.parentFds[STDIN_INDEX] = child.w;
    PumpChannel out = Channel();
    WriteAll(src.w, "[sudo] password for alice: ");
    PumpData(out, true, TTY_TYPE, BE_DATA);
    EXPECT_TRUE(gSession.promptDetected);

    Pipe keys;
    StdFdSwap in(0, keys.r);
    PumpChannel input;
    InitPumpChannel(input, 0, child.w);
    for (const char* chunk : {"hun", "ter2", "\r"}) {
        WriteAll(keys.w, chunk);
        PumpData(input, true, TTY_TYPE, BE_DATA_IN);
    }
    EXPECT_EQ(Drain(child.r), "hunter2\r");
    EXPECT_EQ(backend.Stream(BE_DATA_IN), "xxxxxxxx\r");
    EXPECT_FALSE(gSession.maskNextInput);
    ReleasePromptPatterns();
}

// The shared read buffer is cleared before each chunk: a short chunk after a long one carries
// nothing of it, not even a carriage return the scan could find.
TEST_F(PumpDataTest, ShortChunkAfterLongOneCarriesNothingOfIt) {
    gSession.stdinFlushDelay = 200;
    gSession.parentFds[STDIN_INDEX] = dst.w;
    StdFdSwap in(0, src.r);
    PumpChannel ch;
    InitPumpChannel(ch, 0, dst.w);
    WriteAll(src.w, std::string(40, 'a') + "\r");
    PumpData(ch, true, TTY_TYPE, BE_DATA_IN);
    PumpData(ch, true, TTY_TYPE, BE_DATA_IN);  // releases the held Enter
    Drain(dst.r);
    backend.sent.clear();
    WriteAll(src.w, "ab");
    PumpData(ch, true, TTY_TYPE, BE_DATA_IN);
    EXPECT_EQ(Drain(dst.r), "ab");
    EXPECT_FALSE(ch.enterPending);
    ASSERT_EQ(backend.sent.size(), 1u);
    EXPECT_EQ(backend.sent[0].data, "ab");
}

}  // namespace

namespace {

struct RandomFlowCase {
    const char* name;
    bool inputSide;  // descriptor 0 to the child (stdin delay) or the child's output to descriptor 1
    unsigned seed;
};

// Random chunks full of carriage returns and line feeds, a destination that takes a random part
// of each write, flush delays holding data back: whatever happens, the destination gets every
// byte once and in order, and so does the audit.
TEST(PumpDataRandomFlowTest, EveryByteDeliveredAndAuditedExactlyOnce) {
    const RandomFlowCase cases[] = {
        {"output with delay", false, 1}, {"output with delay", false, 2}, {"output with delay", false, 3},
        {"input with delay", true, 4},   {"input with delay", true, 5},   {"input with delay", true, 6},
    };
    for (const RandomFlowCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed));
        RecordingBackend backend;
        ResetSession(&backend);
        gSession.auditStdin = false;  // prompt tracking would change the audit copy on purpose
        Pipe src;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const int small = 2048;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        SetNonBlocking(sv[0]);
        SetNonBlocking(sv[1]);
        SetNonBlocking(src.r);
        SetNonBlocking(src.w);

        std::mt19937 rng(c.seed);
        std::string input;
        const char alphabet[] = "abcdefgh\r\n";
        while (input.size() < 60000) input += alphabet[rng() % 10];

        PumpChannel ch;
        std::string delivered;
        size_t fed = 0;
        {
            // The relay's fixed descriptors: 0 for input, 1 for output.
            StdFdSwap swap(c.inputSide ? 0 : 1, c.inputSide ? src.r : sv[0]);
            if (c.inputSide) {
                gSession.stdinFlushDelay = 200;
                gSession.parentFds[STDIN_INDEX] = sv[0];
                InitPumpChannel(ch, 0, sv[0]);
            } else {
                gSession.stdoutFlushDelay = 100;
                gSession.parentFds[STDOUT_INDEX] = src.r;
                InitPumpChannel(ch, src.r, 1);
            }
            char buf[8192];
            for (int round = 0; round < 200000; ++round) {
                if (fed < input.size() && rng() % 3 == 0) {
                    const size_t piece = std::min<size_t>(1 + rng() % 5000, input.size() - fed);
                    const ssize_t n = write(src.w, input.data() + fed, piece);
                    if (n > 0) fed += static_cast<size_t>(n);
                }
                PumpData(ch, true, TTY_TYPE, c.inputSide ? BE_DATA_IN : BE_DATA);
                const size_t want = rng() % 6000;
                const ssize_t n = read(sv[1], buf, std::min(want, sizeof buf));
                if (n > 0) delivered.append(buf, static_cast<size_t>(n));
                if (fed == input.size() && ch.residualLen == 0 && delivered.size() == input.size()) break;
            }
        }
        close(sv[0]);
        close(sv[1]);
        EXPECT_EQ(fed, input.size());
        EXPECT_EQ(delivered.size(), input.size());
        EXPECT_TRUE(delivered == input);
        const std::string audited = backend.Stream(c.inputSide ? BE_DATA_IN : BE_DATA);
        EXPECT_EQ(audited.size(), input.size());
        EXPECT_TRUE(audited == input);
        gSession.backend = nullptr;
    }
}

}  // namespace
