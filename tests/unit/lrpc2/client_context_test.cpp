// The client context: configuration keys, program name, log threshold, one-shot requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include "log/log_buffer.h"
#include "lrpc2/client_context.h"
#include "lrpc2/client_log_setup.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "props/properties2.h"
#include "test_peer.h"

namespace {

using lrpc2test::acceptHandshake;
using lrpc2test::emptyBody;
using lrpc2test::frameOf;
using lrpc2test::readFrame;
using lrpc2test::TestPeer;
using lrpc2test::waitForHangUp;
using lrpc2test::writeExactly;
using Bytes = std::vector<uint8_t>;

// A store loaded from text; null text gives no store at all.
struct Store {
    // h stays null for null text, and the destructor then calls deleteProps with null.
    Properties2Handle* h = nullptr;
    explicit Store(const char* text) {
        if (text == nullptr) return;
        // fmemopen reads the caller's text in place. The length excludes the terminator, so the
        // stream ends with the last line.
        FILE* f = fmemopen(const_cast<char*>(text), strlen(text), "r");
        newPropsFromStream(&h, f, PROPS_MODE_KEEP_REFS);
        fclose(f);
    }
    ~Store() { deleteProps(h); }
};

// A file in a private temporary directory, removed with the fixture.
class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/lrpc2-ctx-XXXXXX";
        dir_ = mkdtemp(t);
    }
    // Only files created through write() are unlinked before the directory is removed.
    ~TempDir() {
        for (const std::string& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    // Opening with "w" replaces an existing file of the same name. The path is recorded on every
    // call.
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        fputs(content.c_str(), f);
        fclose(f);
        files_.push_back(path);
        return path;
    }
    // Builds a path without creating anything, for files that must stay absent.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

TEST(SocketName, BuiltFromTheConfiguredNameWithFallbackToTheDefault) {
    struct Case {
        const char* config;
        size_t size;
        int written;
        const char* path;
    };
    // An unset or missing key gives the default name, and a bare name is placed under the default
    // directory. The key matches regardless of case. The size counts the terminator: the default
    // path is 20 characters and needs 21 bytes. A name too long for 21 bytes falls back to the
    // default. With 20 bytes, "alt" still fits, but the default does not, which gives 0 and an
    // empty string.
    const Case cases[] = {
        {nullptr, 108, 1, "/var/zandrelcx/audit"},
        {"other=1\n", 108, 1, "/var/zandrelcx/audit"},
        {"cxd.socket=alt\n", 108, 1, "/var/zandrelcx/alt"},
        {"CXD.SOCKET=upper\n", 108, 1, "/var/zandrelcx/upper"},
        {"cxd.socket=a-rather-long-socket-name\n", 21, 1, "/var/zandrelcx/audit"},
        {"cxd.socket=alt\n", 20, 1, "/var/zandrelcx/alt"},
        {nullptr, 20, 0, ""},
    };
    for (const Case& c : cases) {
        Store store(c.config);
        char buf[128];
        // The buffer is filled with 'x', so an empty result proves the function wrote the
        // terminator itself.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(Lrpc2BuildSocketNameFrom(store.h, buf, c.size), c.written) << c.config;
        EXPECT_STREQ(buf, c.path) << (c.config ? c.config : "(none)");
    }
}

TEST(ClientLogThreshold, FollowsTheLoggerNameUpToTheDefault) {
    struct Case {
        const char* config;
        const char* logger;
        const char* def;
        unsigned level;
    };
    // The lookup drops the last dotted part until it finds a key: log.audit.level, then log.audit,
    // then log. The default applies only when none is set. An unrecognised value such as nonsense
    // becomes 2, not the default.
    const Case cases[] = {
        {"log=DEBUG\n", "log", "INFO", 1},
        {"log=error\n", "log.audit.level", "INFO", 4},
        {"log.audit=WARN\nlog=ERROR\n", "log.audit.level", "INFO", 3},
        {"log.audit.level=trace\nlog=ERROR\n", "log.audit.level", "INFO", 0},
        {"other=DEBUG\n", "log", "WARNING", 3},
        {"log=nonsense\n", "log", "ERROR", 2},
        {nullptr, "log", "ERROR", 4},
    };
    for (const Case& c : cases) {
        Store store(c.config);
        EXPECT_EQ(ClientLogThresholdFor(store.h, c.logger, c.def), c.level)
            << (c.config ? c.config : "(none)") << " " << c.logger;
    }
}

TEST(ClientProgramName, TakenFromBetweenTheParentheses) {
    TempDir dir;
    struct Case {
        const char* stat;
        std::string name;
    };
    const std::string longName(80, 'n');
    // The name is the text after the first '(' up to the next ')', so "(odd)name)" gives "odd". A
    // missing '(' or ')' gives "unknown".
    const Case cases[] = {
        {"4242 (zcxsh) S 1 4242 4242 0 -1", "zcxsh"},
        {"7 (a b) R 1", "a b"},
        {"7 (odd)name) R 1", "odd"},
        {"no parentheses here", "unknown"},
        {"7 (unclosed R 1", "unknown"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("stat", c.stat);
        char buf[64];
        ClientReadProgramName(path.c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.name) << c.stat;
    }
    const std::string path = dir.write("long", "1 (" + longName + ") S");
    char buf[64];
    ClientReadProgramName(path.c_str(), buf, sizeof buf);
    // A 64-byte buffer holds 63 characters plus the terminator, so the 80-character name is cut to
    // 63.
    EXPECT_EQ(std::string(buf), longName.substr(0, 63));
    ClientReadProgramName(dir.path("missing").c_str(), buf, sizeof buf);
    EXPECT_STREQ(buf, "unknown");
    // The process's own stat file must yield a real, non-empty name.
    ClientReadProgramName("/proc/self/stat", buf, sizeof buf);
    EXPECT_STRNE(buf, "unknown");
    EXPECT_NE(std::string(buf), "");
}

TEST(InitClientContext, ReadsItsKeysAndReplacesNegativeTimeOuts) {
    struct Case {
        const char* config;
        uint32_t connectTimeout;
        uint32_t requestTimeout;
        const char* socketPath;
        const char* dest;
        uint32_t threshold;
    };
    // Defaults are a connect timeout of 5, a request timeout of 300, the default socket path, the
    // given destination and threshold 2. Negative timeouts are replaced by the defaults, and zero
    // is kept. The log buffer receives the same timeouts, path and message id.
    const Case cases[] = {
        {"\n", 5, 300, "/var/zandrelcx/audit", "file /var/log/zandrelcx_client.log", 2},
        {"lrpc.connect.timeout=7\nlrpc.timeout=20\ncxd.socket=/run/other\n"
         "auditlevel.logdest=local3\nlog=DEBUG\n",
         7, 20, "/run/other", "local3", 1},
        {"lrpc.connect.timeout=-3\nlrpc.timeout=-1\n", 5, 300, "/var/zandrelcx/audit",
         "file /var/log/zandrelcx_client.log", 2},
        {"lrpc.connect.timeout=0\nlrpc.timeout=0\n", 0, 0, "/var/zandrelcx/audit",
         "file /var/log/zandrelcx_client.log", 2},
    };
    for (const Case& c : cases) {
        Store store(c.config);
        ClientContext ctx;
        ASSERT_EQ(InitClientContext(&ctx, Lrpc2GetMessageTable(), LRPC2_ID_CONTROL_LOG2, store.h,
                                    "auditlevel.logdest", "file /var/log/zandrelcx_client.log",
                                    "log", "INFO"),
                  0);
        EXPECT_EQ(ctx.props, store.h);
        // A store passed in is borrowed, not owned.
        EXPECT_FALSE(ctx.ownsProps);
        EXPECT_EQ(ctx.connectTimeout, c.connectTimeout) << c.config;
        EXPECT_EQ(ctx.requestTimeout, c.requestTimeout) << c.config;
        EXPECT_STREQ(ctx.socketPath, c.socketPath);
        ASSERT_NE(ctx.log, nullptr);
        EXPECT_STREQ(ctx.log->emergencyDest, c.dest);
        EXPECT_EQ(ctx.log->threshold, c.threshold);
        EXPECT_EQ(ctx.log->logMessageId, 107u);
        EXPECT_EQ(ctx.log->connectTimeout, c.connectTimeout);
        EXPECT_EQ(ctx.log->sendTimeout, c.requestTimeout);
        EXPECT_STREQ(ctx.log->socketPath, c.socketPath);
        EXPECT_EQ(ctx.connection, nullptr);
        ReleaseClientContext(&ctx);
        // Releasing the context frees its log buffer and sets the pointer to null.
        EXPECT_EQ(ctx.log, nullptr);
    }
}

TEST(InitClientContext, OwnsTheStoreItLoadsAndFallsBackToDefaultsWithoutAFile) {
    TempDir dir;
    const std::string conf = dir.write("zandrelcx.conf", "lrpc.timeout=11\nlog=ERROR\n");
    ClientContext ctx;
    // Loading from a file makes the context own its store.
    ASSERT_EQ(InitClientContextFromFile(&ctx, conf.c_str(), Lrpc2GetMessageTable(), 107, "dest",
                                        "syslog", "log", "INFO"),
              0);
    EXPECT_TRUE(ctx.ownsProps);
    EXPECT_EQ(ctx.requestTimeout, 11u);
    EXPECT_EQ(ctx.log->threshold, 4u);
    ReleaseClientContext(&ctx);

    // A missing file is not an error: every setting takes its default, including the given WARN
    // threshold (3) and the destination.
    ASSERT_EQ(InitClientContextFromFile(&ctx, dir.path("absent.conf").c_str(),
                                        Lrpc2GetMessageTable(), 107, "dest", "syslog", "log",
                                        "WARN"),
              0);
    EXPECT_EQ(ctx.requestTimeout, 300u);
    EXPECT_EQ(ctx.connectTimeout, 5u);
    EXPECT_EQ(ctx.log->threshold, 3u);
    EXPECT_STREQ(ctx.log->emergencyDest, "syslog");
    ReleaseClientContext(&ctx);
}

TEST(OpenLRPC2Session, ConnectsOrAnswersZero) {
    TestPeer peer;
    // The peer holds the connection open until the client closes it.
    peer.start([](int fd) {
        acceptHandshake(fd);
        lrpc2test::waitForHangUp(fd);
    });
    const std::string conf = "cxd.socket=" + peer.path() + "\nlrpc.connect.timeout=2\n";
    Store store(conf.c_str());
    ClientContext ctx;
    ASSERT_EQ(InitClientContext(&ctx, Lrpc2GetMessageTable(), 107, store.h, nullptr, nullptr, "log",
                                "INFO"),
              0);
    // Success returns 1 and stores the connection. A missing socket returns 0 and leaves the
    // connection null.
    EXPECT_EQ(OpenLRPC2Session(&ctx), 1);
    EXPECT_NE(ctx.connection, nullptr);
    ReleaseClientContext(&ctx);
    peer.stop();

    Store unreachable("cxd.socket=/tmp/lrpc2-nowhere/audit\n");
    ASSERT_EQ(InitClientContext(&ctx, Lrpc2GetMessageTable(), 107, unreachable.h, nullptr, nullptr,
                                "log", "INFO"),
              0);
    EXPECT_EQ(OpenLRPC2Session(&ctx), 0);
    EXPECT_EQ(ctx.connection, nullptr);
    ReleaseClientContext(&ctx);
}

TEST(ClientContextLog, NoticesReachTheLogDestination) {
    TempDir dir;
    const std::string logPath = dir.write("client.log", "");
    // Each setting triggers a notice: both timeouts are negative and the socket is missing. The
    // TRACE threshold lets the DEBUG and TRACE notices through.
    const std::string conf = "cxd.socket=/tmp/lrpc2-nowhere/audit\nlrpc.timeout=-4\nlog=TRACE\n"
                             "lrpc.connect.timeout=-1\nauditlevel.logdest=file " + logPath + "\n";
    Store store(conf.c_str());
    ClientContext ctx;
    ASSERT_EQ(InitClientContext(&ctx, Lrpc2GetMessageTable(), 107, store.h, "auditlevel.logdest",
                                "syslog", "log", "INFO"),
              0);
    EXPECT_EQ(OpenLRPC2Session(&ctx), 0);
    setenv("ZPQ_OVERRIDE_MODE", "1", 1);
    EXPECT_TRUE(IsOverrideEnabled(&ctx));
    unsetenv("ZPQ_OVERRIDE_MODE");
    ReleaseClientContext(&ctx);  // the daemon is away: pending records land in the file

    FILE* f = fopen(logPath.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, f)) text.append(chunk, n);
    fclose(f);
    // Each line must appear, and none may come earlier than the line before it.
    const char* expected[] = {
        "DEBUG: Illegal value for property lrpc.connect.timeout: -1 -- value must be "
        "non-negative. Using 5\n",
        "DEBUG: Illegal value for property lrpc.timeout: -4 -- value must be non-negative. "
        "Using 300\n",
        "DEBUG: Failed to open connection to cxd through '/tmp/lrpc2-nowhere/audit' Socket error "
        "(No such file or directory)\n",
        "TRACE: ZPQ_OVERRIDE_MODE=1, assuming override mode\n",
    };
    size_t last = 0;
    for (const char* line : expected) {
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << text;
        if (at != std::string::npos) {
            EXPECT_GE(at, last) << line;  // in the order they were logged
            last = at;
        }
    }
}

TEST(IsOverrideEnabled, OnlyTheExactValueOne) {
    struct Case {
        const char* value;
        bool enabled;
    };
    // Only the exact value "1" enables override. Leading spaces, "11", an empty value and an unset
    // variable do not. A null context is accepted.
    const Case cases[] = {{"1", true}, {"0", false}, {"11", false}, {"", false}, {" 1", false},
                          {nullptr, false}};
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            setenv("ZPQ_OVERRIDE_MODE", c.value, 1);
        } else {
            unsetenv("ZPQ_OVERRIDE_MODE");
        }
        EXPECT_EQ(IsOverrideEnabled(nullptr), c.enabled) << (c.value ? c.value : "(unset)");
    }
    unsetenv("ZPQ_OVERRIDE_MODE");
}

int g_handled = 0;
// Counts deliveries, though the test only compares the handler's address.
void countSignal(int) { ++g_handled; }

TEST(Lrpc2ClientExchange, RaisesTimeOutZeroToOneSecondAndRestoresSigpipe) {
    struct sigaction mine = {};
    mine.sa_handler = countSignal;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved;
    // Installs countSignal for SIGPIPE and saves the previous action, so the test can restore it
    // at the end.
    sigaction(SIGPIPE, &mine, &saved);

    TestPeer peer;
    // The peer reads the request and never answers, keeping the socket open until the client
    // closes.
    peer.start([](int fd) {
        acceptHandshake(fd);
        readFrame(fd);
        lrpc2test::waitForHangUp(fd);
    });
    int code = -1;
    Lrpc2Connection* conn = Lrpc2Connect(peer.path().c_str(), Lrpc2GetMessageTable(), 2, 2, &code);
    ASSERT_NE(conn, nullptr);
    Lrpc2Message* req = Lrpc2MsgCreate(10, Lrpc2GetMessageTable(), 8, &code);
    ASSERT_EQ(Lrpc2MsgComplete(req), 0);
    const auto start = std::chrono::steady_clock::now();
    // A timeout of 0 still waits about a second, measured between 0.9 and 2.0 seconds, then
    // returns null with 408.
    EXPECT_EQ(Lrpc2ClientExchange(conn, req, 0, &code), nullptr);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, 408);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.0);
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    // After the exchange, SIGPIPE is handled by countSignal again, so the call restored the action
    // it found.
    EXPECT_EQ(now.sa_handler, countSignal);
    sigaction(SIGPIPE, &saved, nullptr);
    Lrpc2MsgFree(req);
    Lrpc2Close(conn);
    peer.stop();
}

TEST(Lrpc2SendSimpleRequest, SendsAnEmptyMessageAndAnswersOneOnReply) {
    TestPeer peer;
    Bytes seen;
    peer.start([&](int fd) {
        acceptHandshake(fd);
        seen = readFrame(fd);
        const Bytes reply = frameOf(emptyBody(10));
        writeExactly(fd, reply.data(), reply.size());
    });
    // Returns 1 once a reply arrives, while the peer captures the request frame.
    EXPECT_EQ(Lrpc2SendSimpleRequest(peer.path().c_str(), LRPC2_ID_CX_PING, 2), 1);
    peer.stop();
    // The request frame must match these bytes exactly.
    EXPECT_EQ(seen, (Bytes{0x12, 0x80, 0xCD, 0xAB, 11, 0, 0, 0, 10, 0, 0}));
    EXPECT_EQ(Lrpc2SendSimpleRequest("/tmp/lrpc2-nowhere/audit", LRPC2_ID_CX_PING, 1), 0);
    // A missing socket and a relative path both return 0.
    EXPECT_EQ(Lrpc2SendSimpleRequest("relative/audit", LRPC2_ID_CX_PING, 1), 0);
}

TEST(NssQueries, SendTheirFieldsAndHandBackTheReply) {
    struct Case {
        const char* name;
        std::function<Lrpc2Message*(const char*, int*)> query;
        Bytes body;
    };
    // For each query, the request body from byte 8 onward must equal body exactly.
    const Case cases[] = {
        {"ByName",
         [](const char* p, int* c) { return NSSGetPasswdDataByName(p, "ann", 2, 2, c); },
         {0xF4, 0x01, 4, 3, 0, 0, 0, 'a', 'n', 'n', 0}},
        {"ByUID", [](const char* p, int* c) { return NSSGetPasswdDataByUID(p, 1001, 2, 2, c); },
         {0xF5, 0x01, 3, 0xE9, 0x03, 0, 0, 0}},
        {"ByName2",
         [](const char* p, int* c) { return NSSGetPasswdDataByName2(p, "ann", true, 2, 2, c); },
         {0xDC, 0x05, 4, 3, 0, 0, 0, 'a', 'n', 'n', 1, 1, 0}},
        {"ByUID2",
         [](const char* p, int* c) { return NSSGetPasswdDataByUID2(p, 0, false, 2, 2, c); },
         {0xDD, 0x05, 3, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        TestPeer peer;
        Bytes seen;
        peer.start([&](int fd) {
            acceptHandshake(fd);
            seen = readFrame(fd);
            // The peer echoes the request id, taken from bytes 8 and 9, followed by a fixed body.
            // The size check avoids indexing past a short frame.
            const Bytes reply = frameOf({seen.size() > 9 ? seen[8] : uint8_t{0},
                                         seen.size() > 9 ? seen[9] : uint8_t{0}, 1, 1, 0});
            writeExactly(fd, reply.data(), reply.size());
        });
        int code = -1;
        Lrpc2Message* reply = c.query(peer.path().c_str(), &code);
        peer.stop();
        ASSERT_NE(reply, nullptr) << c.name;
        EXPECT_EQ(code, 0);
        // The reply is flagged sensitive, and its first field reads as a true bool.
        EXPECT_TRUE(Lrpc2MsgIsSensitive(reply)) << c.name;
        bool found = false;
        EXPECT_EQ(Lrpc2MsgGetBool(reply, &found), 0);
        EXPECT_TRUE(found);
        ASSERT_GE(seen.size(), 8u);
        EXPECT_EQ(Bytes(seen.begin() + 8, seen.end()), c.body) << c.name;
        Lrpc2MsgFree(reply);
    }
    int code = 0;
    EXPECT_EQ(NSSGetPasswdDataByUID("/tmp/lrpc2-nowhere/audit", 0, 1, 1, &code), nullptr);
    // An unreachable socket gives a null reply and 405, the same code the log buffer reports for a
    // missing socket.
    EXPECT_EQ(code, 405);
}

// A ping and the question after it on one kept connection; how the daemon treats the kept
// connection decides whether the question goes on a fresh one.
TEST(SharedRequests, APingLeavesItsConnectionForTheNextQuestion) {
    enum FirstConnection { ANSWERS_ALL, HANGS_UP_AFTER_ONE, GOES_SILENT_AFTER_ONE };
    struct Case {
        const char* name;
        FirstConnection first;
        bool answered;
        int code;
        int connections;
        std::vector<uint16_t> ids;
    };
    // The ping (id 10) and then the question (id 501) are expected in every case. With
    // ANSWERS_ALL, both go over one connection. With HANGS_UP, the client sees that the kept
    // connection is closed and opens a second one. With SILENT, the question waits on the kept
    // connection, fails with 408, and no second connection is made.
    const Case cases[] = {
        {"OneConnectionCarriesBoth", ANSWERS_ALL, true, 0, 1, {10, 501}},
        {"AConnectionTheDaemonClosedIsReplaced", HANGS_UP_AFTER_ONE, true, 0, 2, {10, 501}},
        {"ASilentDaemonIsNotAskedTwice", GOES_SILENT_AFTER_ONE, false, 408, 1, {10, 501}},
    };
    for (const Case& c : cases) {
        TestPeer peer;
        std::mutex lock;
        std::vector<uint16_t> ids;
        int connections = 0;
        peer.start(
            [&](int fd) {
                // number records the order in which connections arrive, so only the first
                // connection misbehaves.
                const int number = ++connections;
                acceptHandshake(fd);
                for (int answered = 0;; ++answered) {
                    // Returning before reading the second frame leaves the kept connection dead
                    // when the question is sent.
                    if (number == 1 && answered == 1 && c.first == HANGS_UP_AFTER_ONE) return;
                    const Bytes frame = readFrame(fd);
                    // A frame under 10 bytes has no id, and an empty frame means the client hung
                    // up.
                    if (frame.size() < 10) return;
                    const uint16_t id = static_cast<uint16_t>(frame[8] | frame[9] << 8);
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        ids.push_back(id);
                    }
                    // In the silent case, the question is recorded but never answered, and the
                    // handler waits for the client to hang up.
                    if (number == 1 && answered == 1 && c.first == GOES_SILENT_AFTER_ONE) {
                        waitForHangUp(fd);
                        return;
                    }
                    const Bytes reply =
                        frameOf(id == 10 ? emptyBody(10) : Bytes{frame[8], frame[9], 1, 0, 0});
                    writeExactly(fd, reply.data(), reply.size());
                }
            },
            2);
        Lrpc2Connection* shared = nullptr;
        int code = -1;
        Lrpc2Message* pong =
            Lrpc2SimpleQueryShared(peer.path().c_str(), LRPC2_ID_CX_PING, 2, 2, 2, &shared, &code);
        EXPECT_NE(pong, nullptr) << c.name;
        Lrpc2MsgFree(pong);
        ASSERT_NE(shared, nullptr) << c.name;
        Lrpc2Message* reply =
            NSSGetPasswdDataByUIDShared(peer.path().c_str(), 1001, 1, 1, &shared, &code);
        EXPECT_EQ(reply != nullptr, c.answered) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        // After a failed question, shared is null again, so a broken connection is not reused.
        EXPECT_EQ(shared != nullptr, c.answered) << c.name << ": a failed connection is not kept";
        Lrpc2MsgFree(reply);
        Lrpc2Close(shared);
        peer.stop();
        EXPECT_EQ(connections, c.connections) << c.name;
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

}  // namespace
