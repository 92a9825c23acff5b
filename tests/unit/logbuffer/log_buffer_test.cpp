// The client log buffer against a stand-in daemon, and its one-way switch to the emergency sink.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "log/log_buffer.h"
#include "log/log_sink.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "test_peer.h"

namespace {

using lrpc2test::acceptHandshake;
using lrpc2test::emptyBody;
using lrpc2test::frameOf;
using lrpc2test::readFrame;
using lrpc2test::TestPeer;
using lrpc2test::writeExactly;

// One decoded log record, with its fields in the order the message carries them. nullStrings
// starts true and take() can only clear it, so it stays true only when program, file, function and
// text were all null, which is how the terminating record is recognised.
struct Record {
    uint32_t when = 0;
    std::string program;
    int32_t pid = 0;
    int32_t level = 0;
    std::string file;
    int32_t line = 0;
    std::string function;
    std::string text;
    bool nullStrings = true;  // every string field was null
};

// Reads the next string field of msg into a std::string, giving "" for a null field, and clears
// *isNull when the field was not null. The library's string is freed before returning, so the
// result is a separate copy.
std::string take(Lrpc2Message* msg, bool* isNull) {
    char* s = nullptr;
    EXPECT_EQ(Lrpc2MsgGetString(msg, &s), 0);
    *isNull = *isNull && s == nullptr;
    std::string out = s ? s : "";
    Lrpc2MsgFreeString(s, false);
    return out;
}

// Every record of a ControlLog2 frame, the terminating one included.
std::vector<Record> recordsOf(std::vector<uint8_t> frame) {
    int code = -1;
    Lrpc2Message* msg =
        Lrpc2MsgParse(frame.data(), frame.size(), true, Lrpc2GetMessageTable(), 8, &code);
    EXPECT_NE(msg, nullptr);
    std::vector<Record> records;
    uint16_t id = 0;
    EXPECT_EQ(Lrpc2MsgGetId(msg, &id), 0);
    EXPECT_EQ(id, 107);
    // Each pass reads one eight-field record, in the same order the replay test writes them by
    // hand. The loop ends when the message has no fields left, so the terminating record is
    // included. A failed parse leaves the result empty.
    while (msg != nullptr && Lrpc2MsgAtEnd(msg) == 0) {
        Record r;
        EXPECT_EQ(Lrpc2MsgGetUInt32(msg, &r.when), 0);
        r.program = take(msg, &r.nullStrings);
        EXPECT_EQ(Lrpc2MsgGetInt32(msg, &r.pid), 0);
        EXPECT_EQ(Lrpc2MsgGetInt32(msg, &r.level), 0);
        r.file = take(msg, &r.nullStrings);
        EXPECT_EQ(Lrpc2MsgGetInt32(msg, &r.line), 0);
        r.function = take(msg, &r.nullStrings);
        r.text = take(msg, &r.nullStrings);
        records.push_back(r);
    }
    Lrpc2MsgFree(msg);
    return records;
}

// A stand-in daemon that keeps every message it receives and answers each with an empty reply.
class LogDaemon {
public:
    // Each accepted connection is counted before the handshake, so a client that only connects is
    // still counted. Frames are read until readFrame returns an empty vector. Each frame is
    // decoded with recordsOf under the mutex and answered with an empty id-107 body, which lets
    // the client's send complete. The connections argument is handed to TestPeer unchanged.
    void start(int connections = 1) {
        peer_.start(
            [this](int fd) {
                ++connections_;
                if (!acceptHandshake(fd)) return;
                for (;;) {
                    std::vector<uint8_t> frame = readFrame(fd);
                    if (frame.empty()) return;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        messages_.push_back(recordsOf(frame));
                    }
                    const auto reply = frameOf(emptyBody(107));
                    writeExactly(fd, reply.data(), reply.size());
                }
            },
            connections);
    }
    void stop() { peer_.stop(); }
    const std::string& path() const { return peer_.path(); }
    int connections() const { return connections_; }
    // Returns a copy taken under the lock, so the test can read it while the peer thread may still
    // be appending.
    std::vector<std::vector<Record>> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    TestPeer peer_;
    std::mutex mutex_;
    std::vector<std::vector<Record>> messages_;
    // Atomic because the peer thread increments it while the test thread reads connections().
    std::atomic<int> connections_{0};
};

class LogFile {
public:
    LogFile() {
        char t[] = "/tmp/lrpc2-log-XXXXXX";
        // mkdtemp gives each test its own directory, so parallel runs do not share a log file.
        dir_ = mkdtemp(t);
        path_ = dir_ + "/client.log";
        fclose(fopen(path_.c_str(), "w"));  // the file sink only appends to an existing file
    }
    // The file is removed first, because rmdir only removes an empty directory.
    ~LogFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Builds the "file <absolute path>" destination form, which ConfigureEmergencyLog turns into a
    // file sink.
    std::string dest() const { return "file " + path_; }
    std::string dir() const { return dir_; }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string dir_;
    std::string path_;
};

// An empty dest becomes nullptr, so no emergency destination is passed at all. Every call is
// expected to report code 0.
LogBuffer* create(const std::string& dest, unsigned threshold, const std::string& socketPath) {
    int code = -1;
    LogBuffer* buf = LogBufferCreate("zcxtest", dest.empty() ? nullptr : dest.c_str(), threshold,
                                     socketPath.c_str(), 2, 2, Lrpc2GetMessageTable(),
                                     LRPC2_ID_CONTROL_LOG2, &code);
    EXPECT_EQ(code, 0);
    return buf;
}

// Counts occurrences, overlapping ones included, because each new search starts one past the
// previous hit: count("aaa", "aa") is 2.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LogBufferOnline, ImmediateModeSendsOneMessagePerRecordWithItsTerminator) {
    LogDaemon daemon;
    daemon.start();
    // With a DEBUG threshold, INFO (2) and ERROR (4) pass and TRACE is dropped. That is why
    // exactly two messages reach the daemon.
    LogBuffer* buf = create("", LOG_LEVEL_DEBUG, daemon.path());
    ASSERT_EQ(LogBufferSetImmediate(buf), 0);
    EXPECT_EQ(daemon.connections(), 0);  // nothing to send yet: no connection
    const time_t before = time(nullptr);
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_INFO, "a.cpp", 12, "fn", "hello %d", 5), 0);
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_ERROR, "b.cpp", 34, "gn", "%s", "bye"), 0);
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_TRACE, "c.cpp", 1, "hn", "below the threshold"), 0);
    LogBufferRelease(buf);
    daemon.stop();

    const auto messages = daemon.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(daemon.connections(), 1);  // the connection stays open between messages
    const struct {
        int32_t level;
        const char* file;
        int32_t line;
        const char* function;
        const char* text;
    } expected[] = {{2, "a.cpp", 12, "fn", "hello 5"}, {4, "b.cpp", 34, "gn", "bye"}};
    for (size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i].size(), 2u);
        const Record& r = messages[i][0];
        // when is a seconds timestamp taken during the call, so it must lie between the clock
        // readings before and after.
        EXPECT_GE(r.when, static_cast<uint32_t>(before));
        EXPECT_LE(r.when, static_cast<uint32_t>(time(nullptr)));
        EXPECT_EQ(r.program, "zcxtest");
        EXPECT_EQ(r.pid, getpid());
        EXPECT_EQ(r.level, expected[i].level);
        EXPECT_EQ(r.file, expected[i].file);
        EXPECT_EQ(r.line, expected[i].line);
        EXPECT_EQ(r.function, expected[i].function);
        EXPECT_EQ(r.text, expected[i].text);
        // The terminator carries zeros in every numeric field and null in every string field.
        const Record& end = messages[i][1];
        EXPECT_EQ(end.when, 0u);
        EXPECT_EQ(end.pid, 0);
        EXPECT_EQ(end.level, 0);
        EXPECT_EQ(end.line, 0);
        EXPECT_TRUE(end.nullStrings);
    }
}

// Before SetImmediate, records are kept without connecting. SetImmediate then sends all three in
// one message, with the terminator as the fourth record.
TEST(LogBufferOnline, RecordsBeforeImmediateModeTravelTogether) {
    LogDaemon daemon;
    daemon.start();
    LogBuffer* buf = create("", LOG_LEVEL_INFO, daemon.path());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_WARNING, "f", i, "g", "r%d", i), 0);
    EXPECT_EQ(daemon.connections(), 0);
    ASSERT_EQ(LogBufferSetImmediate(buf), 0);
    LogBufferRelease(buf);
    daemon.stop();
    const auto messages = daemon.messages();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(messages[0][i].text, "r" + std::to_string(i));
    EXPECT_TRUE(messages[0][3].nullStrings);
}

TEST(LogBufferOnline, LongTextIsCutTo510Characters) {
    LogDaemon daemon;
    daemon.start();
    LogBuffer* buf = create("", LOG_LEVEL_INFO, daemon.path());
    ASSERT_EQ(LogBufferSetImmediate(buf), 0);
    const std::string longText(2000, 'L');
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_INFO, "f", 1, "g", "%s", longText.c_str()), 0);
    LogBufferRelease(buf);
    daemon.stop();
    const auto messages = daemon.messages();
    ASSERT_EQ(messages.size(), 1u);
    // A 2000-character argument passes through %s, and only its first 510 characters reach the
    // daemon.
    EXPECT_EQ(messages[0][0].text, longText.substr(0, 510));
}

// The socket is missing when SetImmediate runs, so it returns 405, opens the emergency sink,
// replays the pending record into it and drops the pending list.
TEST(LogBufferEmergency, UnreachableDaemonSwitchesToTheEmergencySinkForGood) {
    LogFile file;
    LogDaemon daemon;  // its socket does not exist yet
    LogBuffer* buf = create(file.dest(), LOG_LEVEL_DEBUG, daemon.path());
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_INFO, "f", 1, "g", "pending before"), 0);
    EXPECT_EQ(LogBufferSetImmediate(buf), 405);
    ASSERT_NE(buf->emergencySink, nullptr);
    EXPECT_EQ(buf->pending, nullptr);
    // From now on, records go straight to the file.
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_INFO, "f", 2, "g", "while away"), 0);

    daemon.start();  // the daemon comes back, but the buffer does not return to it
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_WARNING, "f", 3, "g", "after return"), 0);
    // ConnectAndSend returns 0 without connecting, as connections stays 0: once the buffer has
    // switched, it never returns to the daemon.
    EXPECT_EQ(ConnectAndSend(buf), 0);
    LogBufferRelease(buf);
    daemon.stop();
    EXPECT_EQ(daemon.connections(), 0);

    const std::string text = file.text();
    // The failure notice is written exactly once, although more records and an explicit send came
    // after it.
    EXPECT_EQ(count(text, "Failed to open logging connection to cxd through '" + daemon.path() +
                              "': Socket error"),
              1u)
        << text;
    EXPECT_NE(text.find("zcxtest["), std::string::npos);
    EXPECT_NE(text.find(" INFO: pending before\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" INFO: while away\n"), std::string::npos);
    EXPECT_NE(text.find(" WARNING: after return\n"), std::string::npos);
    // The replayed pending record comes before the records logged after the switch.
    EXPECT_LT(text.find("pending before"), text.find("while away"));
}

TEST(LogBufferEmergency, FailedSendReplaysTheRecordsIntoTheSink) {
    LogFile file;
    TestPeer peer;
    // The handler returns right after the handshake, so the peer closes the socket before any
    // record is read.
    peer.start([](int fd) { acceptHandshake(fd); });  // accepts, then hangs up at once
    LogBuffer* buf = create(file.dest(), LOG_LEVEL_INFO, peer.path());
    ASSERT_EQ(LogBufferSetImmediate(buf), 0);
    // The record makes the connection; the peer takes the handshake and hangs up.
    const int rc = LogBufferLog(buf, LOG_LEVEL_ERROR, "f", 1, "g", "lost in transit?");
    peer.stop();
    // Either 404 or 405 is accepted as the result of the failed send.
    EXPECT_TRUE(rc == 404 || rc == 405) << rc;
    EXPECT_EQ(buf->connection, nullptr);
    ASSERT_NE(buf->emergencySink, nullptr);
    LogBufferRelease(buf);
    const std::string text = file.text();
    EXPECT_NE(text.find(" WARNING: Failed to send log message: Socket"), std::string::npos) << text;
    // Exactly once: after the warning, the record is replayed into the sink and not written a
    // second time.
    EXPECT_EQ(count(text, " ERROR: lost in transit?\n"), 1u) << text;
}

TEST(LogBufferEmergency, ReleaseReplaysPendingRecordsWithoutContactingTheDaemon) {
    LogFile file;
    LogDaemon daemon;
    daemon.start();
    LogBuffer* buf = create(file.dest(), LOG_LEVEL_INFO, daemon.path());
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_INFO, "f", 1, "g", "one"), 0);
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_DEBUG, "f", 1, "g", "filtered"), 0);
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_ERROR, "f", 2, "g", "two"), 0);
    // Releasing a buffer that never entered immediate mode writes its pending records to the file
    // and never connects. The DEBUG record was below INFO and was never kept.
    LogBufferRelease(buf);
    daemon.stop();
    EXPECT_EQ(daemon.connections(), 0);
    const std::string text = file.text();
    EXPECT_NE(text.find(" INFO: one\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ERROR: two\n"), std::string::npos);
    EXPECT_EQ(text.find("filtered"), std::string::npos);
}

TEST(LogBufferEmergency, BelowThresholdProducesNeitherMessageNorLine) {
    LogFile file;
    LogDaemon daemon;
    daemon.start();
    LogBuffer* buf = create(file.dest(), LOG_LEVEL_WARNING, daemon.path());
    ASSERT_EQ(LogBufferSetImmediate(buf), 0);
    // IsEnabled reflects the threshold: INFO lies below WARNING and is off.
    EXPECT_FALSE(LogBufferIsEnabled(buf, LOG_LEVEL_INFO));
    EXPECT_TRUE(LogBufferIsEnabled(buf, LOG_LEVEL_WARNING));
    EXPECT_EQ(LogBufferLog(buf, LOG_LEVEL_INFO, "f", 1, "g", "quiet"), 0);
    LogBufferRelease(buf);
    daemon.stop();
    EXPECT_TRUE(daemon.messages().empty());
    // The filtered record reached neither the daemon nor the file, and nothing else was written to
    // the file.
    EXPECT_EQ(file.text(), "");
}

TEST(LogBufferEmergency, ReplayedLevelAboveFatalIsWrittenAsInfo) {
    LogFile file;
    // This socket path never exists, so only the emergency path is involved.
    LogBuffer* buf = create(file.dest(), LOG_LEVEL_TRACE, "/tmp/lrpc2-nowhere/audit");
    int code = 0;
    // Builds by hand a message shaped like the ones recordsOf reads: two eight-field records, with
    // levels 7 and 3.
    Lrpc2Message* msg = Lrpc2MsgCreate(107, Lrpc2GetMessageTable(), 8, &code);
    for (int32_t level : {7, 3}) {
        ASSERT_EQ(Lrpc2MsgAddUInt32(msg, 1), 0);
        ASSERT_EQ(Lrpc2MsgAddString(msg, "p"), 0);
        ASSERT_EQ(Lrpc2MsgAddInt32(msg, 1), 0);
        ASSERT_EQ(Lrpc2MsgAddInt32(msg, level), 0);
        ASSERT_EQ(Lrpc2MsgAddString(msg, "f"), 0);
        ASSERT_EQ(Lrpc2MsgAddInt32(msg, 1), 0);
        ASSERT_EQ(Lrpc2MsgAddString(msg, "g"), 0);
        ASSERT_EQ(Lrpc2MsgAddString(msg, level == 7 ? "level seven" : "level three"), 0);
    }
    ASSERT_EQ(Lrpc2MsgAddUInt32(msg, 1), 0);  // a cut-off record: replay stops without error
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    EXPECT_EQ(LogBufferReplay(buf, msg), 0);
    Lrpc2MsgFree(msg);
    LogBufferRelease(buf);
    const std::string text = file.text();
    // Level 7 is printed as INFO, matching logLevelName(7) in the sink tests. Level 3 is printed
    // as WARNING.
    EXPECT_NE(text.find(" INFO: level seven\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" WARNING: level three\n"), std::string::npos) << text;
}

TEST(ConfigureEmergencyLog, EveryDestinationForm) {
    LogFile file;
    struct Case {
        std::string dest;
        unsigned kind;
        int result;
    };
    // Empty and "syslog" give a discard sink with result 0. Lower-case facility names give a
    // syslog sink. A relative path, a missing file, an upper-case name and "syslog local3" fall
    // back to discard with their error codes.
    const Case cases[] = {
        {"", LOG_SINK_DISCARD, 0},
        {"syslog", LOG_SINK_DISCARD, 0},
        {file.dest(), LOG_SINK_FILE, 0},
        {"file var/log/zandrelcx_client.log", LOG_SINK_DISCARD, LOG_SINK_NOT_ABSOLUTE},
        {"file " + file.dir() + "/missing.log", LOG_SINK_DISCARD, LOG_SINK_ERRNO},
        {"local3", LOG_SINK_SYSLOG, 0},
        {"auth", LOG_SINK_SYSLOG, 0},
        {"LOCAL3", LOG_SINK_DISCARD, LOG_BUFFER_BAD_DESTINATION},
        {"syslog local3", LOG_SINK_DISCARD, LOG_BUFFER_BAD_DESTINATION},
    };
    for (const Case& c : cases) {
        LogBuffer* buf = create(c.dest, LOG_LEVEL_ERROR, "/tmp/lrpc2-nowhere/audit");
        EXPECT_EQ(ConfigureEmergencyLog(buf), c.result) << c.dest;
        // Every case, failing ones included, leaves a sink whose threshold is the buffer's
        // threshold.
        ASSERT_NE(buf->emergencySink, nullptr) << c.dest;
        EXPECT_EQ(buf->emergencySink->kind, c.kind) << c.dest;
        EXPECT_EQ(buf->emergencySink->threshold, static_cast<unsigned>(LOG_LEVEL_ERROR));
        LogSink* first = buf->emergencySink;
        // A second call is a no-op that returns 0, even after a failed first call.
        EXPECT_EQ(ConfigureEmergencyLog(buf), 0);  // only once
        EXPECT_EQ(buf->emergencySink, first);
        LogBufferRelease(buf);
    }
    EXPECT_STREQ(logSinkErrorText(LOG_SINK_NOT_ABSOLUTE), "An absolute pathname was not given");
    struct stat st;
    // A failed file destination does not create its file.
    EXPECT_NE(stat((file.dir() + "/missing.log").c_str(), &st), 0);  // never created
}

}  // namespace
