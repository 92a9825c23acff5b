// cxd-dev itself: its records, its replay and its escaping.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "answers.h"
#include "cxd_dev_runner.h"
#include "escape.h"
#include "log/log_buffer.h"
#include "log/log_sink.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2iface.h"
#include "recorder.h"
#include "replay.h"

namespace {

// Splits on newlines; text after the last newline is dropped, so a final line without one is not
// returned.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The record line without its leading time.
std::string WithoutTime(const std::string& line) { return line.substr(line.find(' ') + 1); }

// Session id 31 is the id that ResumeSession names later.
SessionStartInfo Start() {
    SessionStartInfo info;
    info.unixSessionId = 31;
    info.userName = "bob";
    info.args = {"-zcxsh"};
    return info;
}

TEST(CxdDevEscape, EveryByteRoundTrips) {
    std::vector<uint8_t> all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
    // Each of the 256 byte values appears once, so the record text must consist only of printable
    // ASCII, 0x20 to 0x7e.
    const std::string text = EscapeBytes(all.data(), all.size());
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "unprintable in record";
    size_t pos = 0;
    std::vector<uint8_t> back;
    // The appended " rest" shows where unescaping stops: pos must land just after the closing
    // quote, at text.size().
    ASSERT_TRUE(UnescapeBytes(text + " rest", &pos, &back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(pos, text.size());
}

// The escape of one byte as the record format defines it.
std::string EscapeOf(uint8_t b) {
    // Five bytes get a letter escape, the backslash and the quote among them. Other printable
    // bytes stay as they are, and every other byte becomes \x with two lowercase hex digits, so
    // 0x1b gives \x1b and 0xff gives \xff.
    switch (b) {
        case '\\':
            return "\\\\";
        case '"':
            return "\\\"";
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
    }
    if (b >= 0x20 && b < 0x7f) return std::string(1, static_cast<char>(b));
    // The longest escape, such as \xff, takes 4 bytes plus its terminator out of the 8.
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02x", b);
    return hex;
}

// Plain text is taken a word at a time: every byte must be seen wherever it falls in a word or in
// the tail, also between the plain bytes nearest to those that are escaped.
TEST(CxdDevEscape, EveryByteIsWrittenTheSameWhereverItFalls) {
    int wrong = 0;
    // Space and '~' are the first and last printable bytes, '!' and '#' sit on either side of the
    // quote, and '[' and ']' on either side of the backslash.
    for (const char filler : {'a', ' ', '~', '!', '#', '[', ']'}) {
        // Lengths 1 to 17 give 153 positions, so 7 fillers × 153 × 256 = 274,176 strings are
        // checked. Each expected text is the filler around EscapeOf of the one odd byte, all in
        // quotes.
        for (size_t length = 1; length <= 17; ++length) {
            for (size_t at = 0; at < length; ++at) {
                for (int b = 0; b < 256; ++b) {
                    std::vector<uint8_t> data(length, static_cast<uint8_t>(filler));
                    data[at] = static_cast<uint8_t>(b);
                    const std::string expected = "\"" + std::string(at, filler) +
                                                 EscapeOf(static_cast<uint8_t>(b)) +
                                                 std::string(length - at - 1, filler) + "\"";
                    // Every mismatch is counted, but only the first five are reported.
                    if (EscapeBytes(data.data(), data.size()) != expected && ++wrong <= 5) {
                        ADD_FAILURE() << "byte " << b << " at " << at << " of " << length
                                      << " among '" << filler << "'";
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(CxdDevEscape, MalformedTextsAreRefused) {
    // In order: no opening quote, no closing quote, an unknown escape letter, \x with one hex
    // digit, \x with a non-hex digit, and text that ends just after a backslash.
    for (const char* text : {"abc", "\"abc", "\"\\q\"", "\"\\x4\"", "\"\\x4g\"", "\"\\"}) {
        size_t pos = 0;
        std::vector<uint8_t> out;
        EXPECT_FALSE(UnescapeBytes(text, &pos, &out)) << text;
    }
}

struct RecordCase {
    const char* name;
    const char* text;
    bool ok;
    // The expected chunks, each given as its time in seconds and the bytes it carries.
    std::vector<std::pair<double, std::string>> chunks;
};

class CxdDevRecordParseTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CxdDevRecordParseTest, TakesOutputAndErrorDataOnly) {
    std::istringstream in(GetParam().text);
    std::vector<ReplayChunk> chunks;
    std::string error;
    EXPECT_EQ(ParseSessionOutput(in, "rec", &chunks, &error), GetParam().ok) << error;
    // A refused record is judged by its result alone; no chunks are compared.
    if (!GetParam().ok) return;
    ASSERT_EQ(chunks.size(), GetParam().chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_DOUBLE_EQ(chunks[i].time, GetParam().chunks[i].first);
        EXPECT_EQ(std::string(chunks[i].data.begin(), chunks[i].data.end()), GetParam().chunks[i].second);
    }
}

// Only output and error data become chunks. The input line at 0.6 and the empty output at 0.8 with
// data=null give none, which leaves times 0.5 and 0.7. A negative, infinite or not-a-number time
// refuses the whole record, and so does data text that is unclosed or missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CxdDevRecordParseTest,
    ::testing::Values(
        RecordCase{"Streams",
                   "t=0.000000 kind=start user=\"bob\"\n"
                   "t=0.5 kind=data seq=1 stream=output length=2 data=\"a\\n\"\n"
                   "t=0.6 kind=data seq=2 stream=input length=1 data=\"x\"\n"
                   "t=0.7 kind=data seq=3 stream=error length=1 data=\"\\x00\"\n"
                   "t=0.8 kind=data seq=4 stream=output length=0 data=null\n",
                   true, {{0.5, "a\n"}, {0.7, std::string(1, '\0')}}},
        RecordCase{"UnclosedData", "t=1 kind=data seq=1 stream=output length=1 data=\"a\n", false, {}},
        RecordCase{"MissingData", "t=1 kind=data seq=1 stream=output length=1\n", false, {}},
        RecordCase{"NegativeTime", "t=-1 kind=data seq=1 stream=output data=\"a\"\n", false, {}},
        RecordCase{"EndlessTime", "t=inf kind=data seq=1 stream=output data=\"a\"\n", false, {}},
        RecordCase{"NotATime", "t=nan kind=data seq=1 stream=output data=\"a\"\n", false, {}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST(CxdDevAnswers, ReadsEveryKindOfLine) {
    // Comment and blank lines are skipped. A passwd line has seven colon-separated fields, and "*"
    // sets the audit level of any user who has no line of their own.
    std::istringstream in(
        "# answers\n\npasswd alice:x:1001:1002:Alice A:/home/alice:/bin/zsh\n"
        "auditlevel alice 2\nauditlevel * 1\npermitted bob\nrunlevel 5\n");
    DaemonAnswers answers;
    std::string error;
    ASSERT_TRUE(ParseDaemonAnswers(in, "answers", &answers, &error)) << error;
    const PasswdAnswer* alice = answers.FindUid(1001);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->gid, 1002u);
    EXPECT_EQ(alice->gecos, "Alice A");
    EXPECT_EQ(alice->shell, "/bin/zsh");
    // 1002 is alice's group, not a uid, so no entry is found for it.
    EXPECT_EQ(answers.FindUid(1002), nullptr);
    EXPECT_EQ(answers.AuditLevelOf("alice"), 2);
    // carol has no auditlevel line, so she takes the level given for "*".
    EXPECT_EQ(answers.AuditLevelOf("carol"), 1);
    EXPECT_EQ(answers.permitted.count("bob"), 1u);
    EXPECT_EQ(answers.runlevel, 5);
}

TEST(CxdDevAnswers, RefusesMalformedLines) {
    // In order: a passwd line of six fields instead of seven, a negative uid, a missing level, a
    // level that is no number, runlevel and permitted with no value, and an unknown keyword.
    for (const char* text : {"passwd alice:x:1001:1001::/home/alice\n", "passwd a:x:-1:1:::\n",
                             "auditlevel alice\n", "auditlevel alice two\n", "runlevel\n",
                             "permitted\n", "shell alice /bin/sh\n"}) {
        std::istringstream in(text);
        DaemonAnswers answers;
        std::string error;
        EXPECT_FALSE(ParseDaemonAnswers(in, "answers", &answers, &error)) << text;
        EXPECT_EQ(error.rfind("answers:1: cannot understand", 0), 0u) << error;
    }
}

TEST(CxdDevRecord, ReplayGivesTheRecordedScreenOutput) {
    CxdDevRunner daemon;
    ASSERT_TRUE(daemon.Start({}));
    LRPC2Iface iface;
    ASSERT_TRUE(iface.ConnectTo(daemon.SocketPath().c_str(), 5, 5));
    int32_t status = -1;
    ASSERT_TRUE(iface.StartSession(Start(), &status));
    const std::string out1 = "-/bin/bash ";
    const std::string in = "ls\r";
    // The explicit length keeps the NUL and what follows it: the 12 bytes are a quote, a
    // backslash, an escape sequence, CR LF, NUL and 0xff.
    const std::string out2 = std::string("a\"b\\\x1b[0m\r\n\0\xff", 12);
    const std::string err = "ls: cannot access\r\n";
    iface.SendSessionPgid(4321);
    iface.SendWindowSizeChange(80, 24, 0, 0);
    iface.SendSessionData(SESSION_DATA_OUTPUT, out1.data(), out1.size());
    iface.SendSessionData(SESSION_DATA_INPUT, in.data(), in.size());
    iface.SendSessionData(SESSION_DATA_OUTPUT, out2.data(), out2.size());
    iface.SendSessionData(SESSION_DATA_ERROR, err.data(), err.size());
    iface.Ping();
    iface.EndSession();

    const std::vector<std::string> files = daemon.SessionFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::string> lines = Lines(ReadWholeFile(files[0]));
    // The nine lines are start, pgid, window size, four data lines, ping and end; the error-stream
    // line at index 6 is counted, but its text is not compared.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(WithoutTime(lines[0]).rfind("kind=start ", 0), 0u);
    EXPECT_EQ(WithoutTime(lines[1]), "kind=pgid pid=4321");
    // The window size takes seq=1 and the data lines take 2 to 5; the pgid line has no seq.
    EXPECT_EQ(WithoutTime(lines[2]), "kind=winsize seq=1 columns=80 rows=24 x-pixels=0 y-pixels=0");
    EXPECT_EQ(WithoutTime(lines[3]), "kind=data seq=2 stream=output length=11 data=\"-/bin/bash \"");
    EXPECT_EQ(WithoutTime(lines[4]), "kind=data seq=3 stream=input length=3 data=\"ls\\r\"");
    EXPECT_EQ(WithoutTime(lines[5]),
              "kind=data seq=4 stream=output length=12 data=\"a\\\"b\\\\\\x1b[0m\\r\\n\\x00\\xff\"");
    EXPECT_EQ(WithoutTime(lines[7]), "kind=ping");
    EXPECT_EQ(WithoutTime(lines[8]), "kind=end value=0");

    // The replay's standard output must be the output and error data in order, without the input
    // "ls\r".
    const ProgramResult replay =
        RunProgram({CxdDevRunner::BinaryPath(), "replay", files[0], "--speed", "1000"});
    EXPECT_EQ(replay.status, 0);
    EXPECT_EQ(replay.out, out1 + out2 + err);
}

// Without a record directory the daemon only answers, scripted statuses included: what the relay
// waits for when the daemon does nothing with the data.
TEST(CxdDevRecord, WithoutARecordDirectoryEveryRequestIsStillAnswered) {
    CxdDevRunner daemon;
    // An empty record directory means no session files are written. The scripted status makes the
    // first data request answer 7 and the next one 0.
    ASSERT_TRUE(daemon.Start({"--record-dir", "", "--status", "7:1:51"}));
    LRPC2Iface iface;
    ASSERT_TRUE(iface.ConnectTo(daemon.SocketPath().c_str(), 5, 5));
    int32_t status = -1;
    ASSERT_TRUE(iface.StartSession(Start(), &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(iface.SendSessionData(SESSION_DATA_OUTPUT, "one\r\n", 5), 7);
    EXPECT_EQ(iface.SendSessionData(SESSION_DATA_OUTPUT, "two\r\n", 5), 0);
    EXPECT_EQ(iface.SendWindowSizeChange(80, 24, 0, 0), 0);
    iface.EndSession();
    EXPECT_TRUE(daemon.SessionFiles().empty());
    // Every request still reaches the daemon and is captured, though nothing is recorded.
    EXPECT_EQ(daemon.Frames().size(), 5u);  // start, two data, window size, end
}

TEST(CxdDevRecord, ResumedSessionContinuesItsRecord) {
    CxdDevRunner daemon;
    ASSERT_TRUE(daemon.Start({"--close-after", "3"}));
    LRPC2Iface iface;
    ASSERT_TRUE(iface.ConnectTo(daemon.SocketPath().c_str(), 5, 5));
    int32_t status = -1;
    ASSERT_TRUE(iface.StartSession(Start(), &status));
    iface.SendSessionData(SESSION_DATA_OUTPUT, "one", 3);
    // The daemon has dropped the connection, so this request gets no answer; the client connects
    // again and resumes session 31.
    EXPECT_THROW(iface.SendSessionData(SESSION_DATA_OUTPUT, "lost", 4), LRPC2Exception);
    ASSERT_TRUE(iface.ConnectTo(daemon.SocketPath().c_str(), 5, 5));
    EXPECT_EQ(iface.ResumeSession(31), 0);
    iface.SendSessionData(SESSION_DATA_OUTPUT, "two", 3);

    const std::vector<std::string> files = daemon.SessionFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::string> lines = Lines(ReadWholeFile(files[0]));
    // The four lines are start, the first data, resume and the second data; "lost" is nowhere in
    // the record.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(WithoutTime(lines[1]), "kind=data seq=1 stream=output length=3 data=\"one\"");
    EXPECT_EQ(WithoutTime(lines[2]).rfind("kind=resume tty=", 0), 0u);
    // The numbering carries on past the lost request: "two" has seq=3, and seq=2 appears nowhere.
    EXPECT_EQ(WithoutTime(lines[3]), "kind=data seq=3 stream=output length=3 data=\"two\"");
}

// Sessions interleaved line by line, more of them than the recorder keeps open: every file holds
// its own lines in order, and a session begun again starts its file afresh.
TEST(CxdDevRecord, InterleavedSessionsKeepTheirOwnLinesInOrder) {
    char pattern[] = "/tmp/cxd-dev-recorder.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // Each of 150 files gets a start line and then four data lines, written round-robin, so every
    // write to one file falls between writes to the 149 others.
    constexpr int kSessions = 150;
    constexpr int kLines = 4;
    {
        // The enclosing block ends the recorder's life before any file is read back.
        SessionRecorder recorder(dir);
        for (int s = 0; s < kSessions; ++s) recorder.Begin("s" + std::to_string(s), "kind=start");
        for (int line = 0; line < kLines; ++line) {
            for (int s = 0; s < kSessions; ++s) {
                recorder.Append("s" + std::to_string(s), "kind=data n=" + std::to_string(line));
            }
        }
        // Beginning s7 again replaces its earlier lines, so its file holds only these two.
        recorder.Begin("s7", "kind=start again");
        recorder.Append("s7", "kind=data n=after");
        recorder.Append("", "kind=data n=nobody");  // no session: no file
    }
    for (int s = 0; s < kSessions; ++s) {
        const std::vector<std::string> lines = Lines(ReadWholeFile(dir + "/s" + std::to_string(s)));
        std::vector<std::string> expected = {"kind=start"};
        for (int line = 0; line < kLines; ++line) expected.push_back("kind=data n=" + std::to_string(line));
        if (s == 7) expected = {"kind=start again", "kind=data n=after"};
        ASSERT_EQ(lines.size(), expected.size()) << "session " << s;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Each line keeps its leading t= time.
            EXPECT_EQ(lines[i].rfind("t=", 0), 0u) << lines[i];
            EXPECT_EQ(WithoutTime(lines[i]), expected[i]) << "session " << s;
        }
    }
    // The empty session name made no file, so the directory holds exactly one file per session.
    const auto files = std::distance(std::filesystem::directory_iterator(dir), {});
    EXPECT_EQ(files, kSessions);
    std::filesystem::remove_all(dir);
}

TEST(CxdDevRecord, ClientLogRecordsAreKept) {
    CxdDevRunner daemon;
    ASSERT_TRUE(daemon.Start({}));
    int code = 0;
    // Records go to /dev/null locally and to the daemon over its socket as LRPC2_ID_CONTROL_LOG2
    // messages.
    LogBuffer* log = LogBufferCreate("tester", "file /dev/null", LOG_LEVEL_TRACE,
                                     daemon.SocketPath().c_str(), 5, 5, Lrpc2GetMessageTable(),
                                     LRPC2_ID_CONTROL_LOG2, &code);
    ASSERT_NE(log, nullptr) << code;
    EXPECT_EQ(LogBufferSetImmediate(log), 0);
    EXPECT_EQ(LogBufferLog(log, LOG_LEVEL_INFO, "here.cpp", 7, "Here", "hello %s", "cxd-dev"), 0);
    LogBufferRelease(log);

    const std::vector<CapturedFrame> frames = daemon.Frames();
    // The single log call must reach the daemon as exactly one frame, with id 107.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 107u);
    const std::string kept = ReadWholeFile(daemon.RecordDirectory() + "/control.log");
    // The daemon keeps the record in control.log of its record directory, marked with this
    // process's id as the peer.
    EXPECT_NE(kept.find("kind=log peer-pid=" + std::to_string(getpid())), std::string::npos) << kept;
    // The format and its argument arrive joined into one quoted text.
    EXPECT_NE(kept.find("\"hello cxd-dev\""), std::string::npos) << kept;
    EXPECT_TRUE(daemon.SessionFiles().empty());  // the log is no session
}

TEST(CxdDevCommandLine, RefusesBadInput) {
    const std::string binary = CxdDevRunner::BinaryPath();
    // Status 1 is for a record that cannot be read. Status 2 is for each malformed command line:
    // speed 0, a status of a single field, serve without a socket, and no subcommand.
    EXPECT_EQ(RunProgram({binary, "replay", "/nonexistent/record"}).status, 1);
    EXPECT_EQ(RunProgram({binary, "replay", "/dev/null", "--speed", "0"}).status, 2);
    EXPECT_EQ(RunProgram({binary, "serve", "--socket", "/tmp/x", "--status", "1"}).status, 2);
    EXPECT_EQ(RunProgram({binary, "serve"}).status, 2);
    EXPECT_EQ(RunProgram({binary}).status, 2);
    CxdDevRunner daemon;
    // An answers text whose uid is no number makes Start fail.
    EXPECT_FALSE(daemon.Start({}, "passwd alice:x:notanumber:1::/home/alice:/bin/sh\n"));
}

}  // namespace
