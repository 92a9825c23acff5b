// The backend while the daemon refuses, disappears, comes back or was never there: open results,
// reconnect attempts and waits, resuming the session, dropping data, holding the user.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend_test_support.h"
#include "outage_prompts.h"
#include "session_state.h"
#include "zfw/guid.h"

namespace {

using betest::Message;
using Clock = std::chrono::steady_clock;

// One attempt with no wait, so a test where the daemon stays away fails at once instead of
// spending the default three attempts and their pauses (see DefaultsAreThreeAndOne).
const char kFastRetries[] = "cxsh.reconnect.cxd.retry.count=1\ncxsh.reconnect.cxd.wait.time=0\n";

// Every test starts with a fresh CxdDevRunner; UseSession must come before Construct, because
// Construct reads session_->Dir() to build the backend's paths.
class BackendOutageTest : public ::testing::Test {
protected:
    void UseSession(const std::string& config, const std::string& user = "alice", int level = 2) {
        session_ = std::make_unique<betest::SessionSetup>(config, user, level);
    }
    void Construct() { backend_ = std::make_unique<LRPC2Backend>(betest::PathsFor(daemon_, session_->Dir())); }
    int Open() {
        char arg0[] = "-zcxsh";
        char* argv[] = {arg0, nullptr};
        // Opens with the current session id and a one-element login-shell argv, passing the
        // process environment through.
        return backend_->Open(getsid(0), "", "", "-zcxsh", 1, argv, environ);
    }
    // Daemon up, backend constructed and the session opened.
    void OpenSession(const std::string& config, const std::vector<std::string>& options = {},
                     const std::string& user = "alice", int level = 2) {
        UseSession(config, user, level);
        ASSERT_TRUE(daemon_.Start(options));
        Construct();
        ASSERT_EQ(Open(), BE_OPEN_OK);
    }
    // Decodes every frame the current daemon received, so after a restart it holds only what the
    // new daemon got.
    std::vector<Message> Messages() { return betest::Decode(daemon_.Frames()); }
    std::vector<uint32_t> Ids() {
        std::vector<uint32_t> ids;
        for (const Message& m : Messages()) ids.push_back(m.id);
        return ids;
    }
    std::vector<std::string> DataTexts() {
        std::vector<std::string> out;
        for (const Message& m : betest::DataOnly(Messages())) out.push_back(m.data);
        return out;
    }
    int Send(const std::string& text) { return backend_->Send(BE_DATA_IN, text.data(), text.size()); }

    CxdDevRunner daemon_;
    std::unique_ptr<betest::SessionSetup> session_;
    std::unique_ptr<LRPC2Backend> backend_;
};

struct OpenCase {
    const char* name;
    bool daemonUp;
    std::vector<std::string> options;
    const char* user;
    int result;
    const char* logged;  // a line the log must hold once, or null
};

class BackendOpenTest : public BackendOutageTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(BackendOpenTest, ResultFollowsTheDaemonAndTheUser) {
    const OpenCase& c = GetParam();
    UseSession(kFastRetries, c.user);
    // The daemon is started before construction only when the case wants it up, so Connected tells
    // whether construction itself connected; otherwise Open makes the attempts, cut to one by
    // kFastRetries.
    if (c.daemonUp) {
        ASSERT_TRUE(daemon_.Start(c.options));
    }
    Construct();
    EXPECT_EQ(backend_->Connected(), c.daemonUp);
    EXPECT_EQ(Open(), c.result);
    if (c.logged != nullptr) {
        EXPECT_EQ(session_->Count(c.logged), 1) << session_->Log();
    }
    if (c.result == BE_OPEN_OK) {
        EXPECT_NE(backend_->GetSessionId(), nullptr);
    }
}

// alice fails where root is let through: a faulty token or an unreachable daemon fails an audited
// user but skips one always allowed to log in, and each outcome is logged once.
INSTANTIATE_TEST_SUITE_P(
    Results, BackendOpenTest,
    ::testing::Values(
        OpenCase{"Accepted", true, {}, "alice", BE_OPEN_OK, "cxsh's buffer is enabled"},
        OpenCase{"Declined", true, {"--decline"}, "alice", BE_OPEN_SKIP, nullptr},
        OpenCase{"OutOfDisk", true, {"--status", "1:1:201"}, "alice", BE_OPEN_NO_DISK, nullptr},
        OpenCase{"SpoolLimit", true, {"--status", "2:1:201"}, "alice", BE_OPEN_SPOOL_LIMIT, nullptr},
        OpenCase{"UnexpectedStatus", true, {"--status", "3:1:201"}, "alice", BE_OPEN_FAILED,
                 "Corvix got a unexpected reply from Corvix Daemon when trying to start a session."},
        OpenCase{"FaultyTokenFailsAnAuditedUser", true, {"--empty-token"}, "alice", BE_OPEN_FAILED,
                 "This user (alice) cannot continue."},
        OpenCase{"FaultyTokenSkipsAnAlwaysAllowedUser", true, {"--empty-token"}, "root", BE_OPEN_SKIP,
                 "This user (root) is allowed to continue."},
        OpenCase{"UnreachableFailsAnAuditedUser", false, {}, "alice", BE_OPEN_FAILED,
                 "Unable to connect to the Corvix daemon. This user (alice) cannot continue."},
        OpenCase{"UnreachableSkipsAnAlwaysAllowedUser", false, {}, "root", BE_OPEN_SKIP,
                 "Unable to connect to the Corvix daemon. This user (root) is allowed to continue."}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// The daemon may close a connection at any time; the one made at construction can be gone by
// the time the session starts.
TEST_F(BackendOutageTest, StartOnAConnectionTheDaemonClosedIsTriedOnceMoreAfresh) {
    UseSession("");
    ASSERT_TRUE(daemon_.Start({"--close-after", "1"}));
    Construct();
    ASSERT_TRUE(backend_->Connected());
    EXPECT_EQ(Open(), BE_OPEN_OK);
    // The start message goes out twice, once on the connection the daemon closed and once on a
    // fresh one, and the second is accepted.
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{201, 201}));
    EXPECT_NE(backend_->GetSessionId(), nullptr);
}

TEST_F(BackendOutageTest, StartOnAFreshConnectionIsNotRepeated) {
    UseSession(kFastRetries);
    Construct();  // no daemon yet: Open makes the connection itself
    ASSERT_TRUE(daemon_.Start({"--close-after", "1"}));
    // Because Open made this connection itself, its loss is not tried again: one start goes out
    // and Open fails.
    EXPECT_EQ(Open(), BE_OPEN_FAILED);
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{201}));
}

TEST_F(BackendOutageTest, ConstructionWithoutDaemonTriesOnceAndSaysSo) {
    UseSession("");
    const Clock::time_point start = Clock::now();
    Construct();
    // Without a daemon, construction tries once and returns within half a second, leaving retries
    // to Open.
    EXPECT_LT(betest::SecondsSince(start), 0.5);
    EXPECT_FALSE(backend_->Connected());
    EXPECT_EQ(session_->Count("Initial connect failed, will retry on open"), 1);
}

struct RetryCase {
    const char* name;
    const char* config;
    int attempts;
    double minSeconds, maxSeconds;
    int finalLines;
};

class BackendRetryTest : public BackendOutageTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(BackendRetryTest, UnreachableDaemonIsTriedAndWaitedFor) {
    const RetryCase& c = GetParam();
    UseSession(c.config);
    Construct();
    const Clock::time_point start = Clock::now();
    // Reconnect(true) spends the configured attempts, and each attempt logs one line before and
    // one line after; the elapsed time is bounded per case.
    EXPECT_EQ(backend_->Reconnect(true), RECONNECT_FAILED);
    const double elapsed = betest::SecondsSince(start);
    EXPECT_GE(elapsed, c.minSeconds);
    EXPECT_LT(elapsed, c.maxSeconds);
    EXPECT_EQ(session_->Count("Corvix will establish a connection with Corvix daemon."), c.attempts);
    EXPECT_EQ(session_->Count("Corvix has not established a connection with Corvix daemon."), c.attempts);
    EXPECT_EQ(session_->Count("INFO: Corvix was unable to connect the Corvix daemon"), c.finalLines);
}

// Three attempts with a one-second wait take about two seconds, which is two pauses; a count of
// zero still makes one attempt and takes about one wait; negative values count as zero for both,
// so there is no pause. In these cases the closing INFO line appears only when the count is
// positive.
INSTANTIATE_TEST_SUITE_P(
    Counts, BackendRetryTest,
    ::testing::Values(
        RetryCase{"ThreeAttemptsTwoPauses",
                  "cxsh.reconnect.cxd.retry.count=3\ncxsh.reconnect.cxd.wait.time=1\n", 3, 1.9, 2.9, 1},
        RetryCase{"DefaultsAreThreeAndOne", "", 3, 1.9, 2.9, 1},
        RetryCase{"ZeroMeansOneAttemptAndNoFinalText",
                  "cxsh.reconnect.cxd.retry.count=0\ncxsh.reconnect.cxd.wait.time=1\n", 1, 0.9, 1.9, 0},
        RetryCase{"NegativeValuesCountAsZero",
                  "cxsh.reconnect.cxd.retry.count=-4\ncxsh.reconnect.cxd.wait.time=-2\n", 1, 0.0, 0.5, 0}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST_F(BackendOutageTest, OpenAgainstUnreachableDaemonUsesTheRetries) {
    UseSession("cxsh.reconnect.cxd.retry.count=3\ncxsh.reconnect.cxd.wait.time=1\n");
    Construct();
    EXPECT_EQ(Open(), BE_OPEN_FAILED);
    // Open logs the chances left, counting down from 3 to 1, then one INFO line and one line
    // saying it gave up.
    for (const char* left : {"There are 3 chances", "There are 2 chances", "There are 1 chances"})
        EXPECT_EQ(session_->Count(left), 1) << left;
    EXPECT_EQ(session_->Count("INFO: Corvix has not been able to establish communication"), 1);
    EXPECT_EQ(session_->Count("Corvix was unable to connect the Corvix daemon"), 1);
}

TEST_F(BackendOutageTest, RestartedDaemonGetsAResumeThenTheDataInOrder) {
    OpenSession("");
    ASSERT_EQ(Send("a\r"), 0);
    const std::string token = [&] {
        // The first daemon's session record holds the token as text; the 32 characters after
        // token= are what the resume must carry.
        const std::string record = ReadWholeFile(daemon_.SessionFiles().at(0));
        const size_t at = record.find("token=");
        return record.substr(at + 6, 32);
    }();
    daemon_.Stop();
    ASSERT_TRUE(daemon_.Start({}));  // a fresh capture: only what the new daemon received

    ASSERT_EQ(Send("b\r"), 0);
    ASSERT_EQ(Send("c\r"), 0);
    const std::vector<Message> after = Messages();
    ASSERT_EQ(after.size(), 3u);
    // The first message to the new daemon is the resume, 43, carrying the session's guid, the tty
    // name, the session and process ids, and the token.
    const Message& resume = after[0];
    EXPECT_EQ(resume.id, 43u);
    zfw::GuidBytes guid{};
    ASSERT_EQ(resume.guid.size(), guid.size());
    std::memcpy(guid.data(), resume.guid.data(), guid.size());
    EXPECT_EQ(zfw::GuidToString(guid, zfw::GuidOrder::kGuid), backend_->GetSessionId());
    // The tty name is empty when standard input is not a terminal.
    EXPECT_EQ(resume.text, isatty(0) ? ttyname(0) : "");
    EXPECT_EQ(resume.ints, (std::vector<int32_t>{getsid(0), getpid()}));
    std::string tokenHex;
    // The token bytes are written as lowercase two-digit hex so they can be compared with the
    // record's text.
    for (uint8_t byte : resume.token) {
        char two[3];
        snprintf(two, sizeof two, "%02x", byte);
        tokenHex += two;
    }
    EXPECT_EQ(tokenHex, token);
    // The attempt that met the dead connection used up a number; the numbers still rise.
    EXPECT_EQ(after[1].data, "b\r");
    EXPECT_GT(after[1].sequence, 1u);
    EXPECT_EQ(after[2].data, "c\r");
    EXPECT_EQ(after[2].sequence, after[1].sequence + 1);

    // The daemon keeps one record across both connections, in order.
    const std::string record = ReadWholeFile(daemon_.SessionFiles().at(0));
    const size_t a = record.find("data=\"a\\r\""), r = record.find("kind=resume"),
                 b = record.find("data=\"b\\r\""), c = record.find("data=\"c\\r\"");
    // Only c is asserted found: npos is the largest size_t, so a missing a, r or b already fails
    // one of the less-than checks below.
    ASSERT_NE(c, std::string::npos) << record;
    EXPECT_LT(a, r);
    EXPECT_LT(r, b);
    EXPECT_LT(b, c);
}

struct ReconnectingCallCase {
    const char* name;
    // The request made on the backend, and the message id it must send after the resume, 43.
    int (*call)(LRPC2Backend&);
    uint32_t id;
};

class BackendReconnectingCallTest : public BackendOutageTest,
                                    public ::testing::WithParamInterface<ReconnectingCallCase> {};

TEST_P(BackendReconnectingCallTest, ResumesBeforeTheRequestAfterARestart) {
    OpenSession("");
    daemon_.Stop();
    ASSERT_TRUE(daemon_.Start({}));
    // After the restart the call first resumes the session, then sends its own message, and
    // reports 0.
    EXPECT_EQ(GetParam().call(*backend_), 0);
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{43, GetParam().id}));
    EXPECT_TRUE(backend_->Connected());
}

TEST_P(BackendReconnectingCallTest, FailsWithTwoWhileTheDaemonIsAway) {
    OpenSession(kFastRetries);
    daemon_.Stop();
    // With one fast attempt and the daemon gone, the call returns 2, stays disconnected and logs
    // the failure at ERROR.
    EXPECT_EQ(GetParam().call(*backend_), 2);
    EXPECT_FALSE(backend_->Connected());
    EXPECT_NE(session_->Log().find("ERROR: Unable to reconnect: "), std::string::npos) << session_->Log();
}

int CallWindowSize(LRPC2Backend& b) {
    // 30 rows and 100 columns, in struct winsize field order.
    struct winsize ws = {30, 100, 0, 0};
    return b.Send(BE_WINSIZE, &ws, sizeof ws);
}
// BE_PGID passes the process group in the length argument with no data, as the 4321 check in
// backend_send_test shows.
int CallPgid(LRPC2Backend& b) { return b.Send(BE_PGID, nullptr, 99); }
int CallPing(LRPC2Backend& b) { return b.Ping(); }

INSTANTIATE_TEST_SUITE_P(
    Calls, BackendReconnectingCallTest,
    ::testing::Values(ReconnectingCallCase{"WindowSize", CallWindowSize, 61},
                      ReconnectingCallCase{"ProcessId", CallPgid, 65}, ReconnectingCallCase{"Ping", CallPing, 10}),
    [](const ::testing::TestParamInfo<ReconnectingCallCase>& info) { return std::string(info.param.name); });

TEST_F(BackendOutageTest, LossIsLoudOnceThenQuietUntilAReconnect) {
    OpenSession(kFastRetries, {}, "alice", AUDIT_IF_POSSIBLE);
    daemon_.Stop();
    // The first loss after the daemon goes logs at ERROR and the next at DEBUG, each with its own
    // byte count: 4 for "abc\r", 3 for "de\r".
    EXPECT_EQ(Send("abc\r"), 2);
    EXPECT_EQ(Send("de\r"), 2);
    EXPECT_EQ(session_->Count("ERROR: Unable to reconnect: "), 1);
    EXPECT_EQ(session_->Count("4 bytes of session data lost."), 1);
    EXPECT_EQ(session_->Count("DEBUG: Unable to reconnect: "), 1);
    EXPECT_EQ(session_->Count("3 bytes of session data lost."), 1);

    ASSERT_TRUE(daemon_.Start({}));
    EXPECT_EQ(Send("f\r"), 0);
    // The dropped data never reaches the new daemon, only "f\r" does; this successful send also
    // makes the next loss loud again at ERROR.
    EXPECT_EQ(DataTexts(), (std::vector<std::string>{"f\r"}));
    daemon_.Stop();
    EXPECT_EQ(Send("gh\r"), 2);
    EXPECT_EQ(session_->Count("ERROR: Unable to reconnect: "), 2);
}

TEST_F(BackendOutageTest, BufferedBytesLoggedAsLostAreNotSentAgainLater) {
    OpenSession(kFastRetries, {}, "alice", AUDIT_IF_POSSIBLE);
    ASSERT_EQ(backend_->Send(BE_DATA, "gone", 4), 0);
    ASSERT_TRUE(backend_->HasBufferedData());
    daemon_.Stop();
    // Flush with the daemon gone logs the 4 buffered bytes as lost and empties the buffer, so the
    // restarted daemon receives only "next\n".
    EXPECT_EQ(backend_->Flush(), 2);
    EXPECT_EQ(session_->Count("4 bytes of session data lost."), 1);
    EXPECT_FALSE(backend_->HasBufferedData());
    ASSERT_TRUE(daemon_.Start({}));
    ASSERT_EQ(backend_->Send(BE_DATA, "next\n", 5), 0);
    EXPECT_EQ(DataTexts(), (std::vector<std::string>{"next\n"}));
}

TEST_F(BackendOutageTest, NewBytesGivenUpAfterAFailedBufferSendAreCounted) {
    OpenSession(kFastRetries, {}, "alice", AUDIT_IF_POSSIBLE);
    ASSERT_EQ(backend_->Send(BE_DATA, "abc", 3), 0);
    daemon_.Stop();
    // The 3 buffered bytes are lost first; Send then gives up its own 2 new bytes, counted on a
    // separate line.
    EXPECT_EQ(backend_->Send(BE_DATA_IN, "xy", 2), 2);
    EXPECT_EQ(session_->Count("3 bytes of session data lost."), 1);
    EXPECT_EQ(session_->Count("Unable to send earlier session data: 2 bytes of session data lost."), 1);
    EXPECT_FALSE(backend_->HasBufferedData());
}

TEST_F(BackendOutageTest, PiecesAfterAFailedPieceAreCounted) {
    OpenSession(std::string(kFastRetries) + "cxsh.buffer.enable=false\n", {}, "alice", AUDIT_IF_POSSIBLE);
    daemon_.Stop();
    // With buffering off, the input is cut at carriage returns; the first piece "a\r" fails with 2
    // bytes, and the other pieces, "b\r" and "c", 3 bytes in all, are counted as lost.
    EXPECT_EQ(Send("a\rb\rc"), 2);
    EXPECT_EQ(session_->Count("Error in sending 2 bytes of stdin data: 2"), 1);
    EXPECT_EQ(session_->Count("Unable to send earlier session data: 3 bytes of session data lost."), 1);
}

struct GoOnCase {
    const char* name;
    const char* config;
    bool marker;
    const char* logged;
};

class BackendGoOnTest : public BackendOutageTest, public ::testing::WithParamInterface<GoOnCase> {};

TEST_P(BackendGoOnTest, AuditedUserIsNotHeldWhenAllowedToGoOn) {
    const GoOnCase& c = GetParam();
    OpenSession(c.config);
    // The marker file in the session directory, or the config key, lets an audited user go on:
    // Send fails within a second instead of holding, and its 5 bytes are lost.
    if (c.marker) session_->Dir().Write("CorvixSessionContWithoutCxd", "");
    daemon_.Stop();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Send("lost\r"), 2);
    EXPECT_LT(betest::SecondsSince(start), 1.0);
    EXPECT_EQ(session_->Count(c.logged), 1) << session_->Log();
    EXPECT_EQ(session_->Count("5 bytes of session data lost."), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, BackendGoOnTest,
    ::testing::Values(GoOnCase{"MarkerFile", "", true, "The session is allowed to continue. Config(0), setting(0)"},
                      GoOnCase{"ConfigKey", "cxsh.cont.without.cxd=true\n", false,
                               "The session is allowed to continue. Config(1), setting(-1)"}),
    [](const ::testing::TestParamInfo<GoOnCase>& info) { return std::string(info.param.name); });

TEST_F(BackendOutageTest, AuditedUserIsHeldUntilTheDaemonReturns) {
    if (OnTerminal()) GTEST_SKIP() << "the hold would wait for a key on this terminal";
    OpenSession("");
    daemon_.Stop();
    // Send holds while the daemon is down; this thread restarts it after 2.5 seconds, so Send
    // returns 0 between 2 and 6 seconds, having sent the resume and then the held data.
    std::thread restarter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        daemon_.Start({});
    });
    const Clock::time_point start = Clock::now();
    const int rc = Send("held\r");
    const double elapsed = betest::SecondsSince(start);
    restarter.join();
    EXPECT_EQ(rc, 0);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 6.0);
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{43, 51}));
    EXPECT_EQ(DataTexts(), (std::vector<std::string>{"held\r"}));
    // The plain message repeats during the hold, while its INFO form appears once.
    EXPECT_GE(session_->Count("Corvix has not been able to establish communication with the Corvix daemon."), 2);
    EXPECT_EQ(session_->Count("INFO: Corvix has not been able to establish communication"), 1);
}

TEST_F(BackendOutageTest, QuitFlagEndsTheHoldAndDropsTheData) {
    OpenSession("");
    daemon_.Stop();
    // With quit already set, the hold ends at once and the 4 bytes of "bye\r" are dropped.
    gSession.quit = true;
    EXPECT_EQ(Send("bye\r"), 2);
    EXPECT_EQ(session_->Count("4 bytes of session data lost."), 1);
}

TEST_F(BackendOutageTest, SpoolFullHoldsAnAuditRequiredUserAndRepeatsTheRequest) {
    if (OnTerminal()) GTEST_SKIP() << "the prompt would wait for a key on this terminal";
    OpenSession("", {"--status", "1:2:51"});
    const Clock::time_point start = Clock::now();
    // This status makes the daemon refuse the data twice (compare DataRefusedTwice below); an
    // audit-required user is held and the request is repeated, so x\r arrives three times after
    // about two seconds.
    EXPECT_EQ(Send("x\r"), 0);
    EXPECT_GE(betest::SecondsSince(start), 1.9);
    EXPECT_EQ(DataTexts(), (std::vector<std::string>{"x\r", "x\r", "x\r"}));
}

TEST_F(BackendOutageTest, SpoolFullDoesNotHoldAUserWhoseAuditIsNotRequired) {
    OpenSession("", {"--status", "1:2:51"}, "alice", AUDIT_IF_POSSIBLE);
    // Neither alice, at AUDIT_IF_POSSIBLE, nor the sudo user bob is audit required, so the refusal
    // is not held and x\r goes once.
    gSession.sudoUser = "bob";
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Send("x\r"), 0);
    EXPECT_LT(betest::SecondsSince(start), 0.5);
    EXPECT_EQ(DataTexts(), (std::vector<std::string>{"x\r"}));
    EXPECT_EQ(session_->Count(
                  "No Need To Hang. Because the audit level of user alice and bob are not \"audit required\"."),
              1);
}

TEST_F(BackendOutageTest, SpoolFullOnWindowSizeAndResumeRepeatsThoseRequests) {
    if (OnTerminal()) GTEST_SKIP() << "the prompt would wait for a key on this terminal";
    OpenSession("", {"--status", "2:1:61"});
    struct winsize ws = {24, 80, 0, 0};
    EXPECT_EQ(backend_->Send(BE_WINSIZE, &ws, sizeof ws), 0);
    daemon_.Stop();
    ASSERT_TRUE(daemon_.Start({"--status", "1:1:43"}));
    EXPECT_EQ(Send("y\r"), 0);
    // After the restart the resume is sent twice before the data; only the new daemon's frames are
    // counted.
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{43, 43, 51}));
}

TEST_F(BackendOutageTest, CloseFlushesThenEndsTheSession) {
    OpenSession("");
    ASSERT_EQ(backend_->Send(BE_DATA, "tail", 4), 0);
    // Close sends the buffered "tail" before the end message, 70, and leaves the backend
    // disconnected.
    EXPECT_EQ(backend_->Close(), 0);
    const std::vector<Message> messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].data, "tail");
    EXPECT_EQ(messages.back().id, 70u);
    EXPECT_FALSE(backend_->Connected());
}

TEST_F(BackendOutageTest, CloseAfterARestartResumesAndEnds) {
    OpenSession("");
    daemon_.Stop();
    ASSERT_TRUE(daemon_.Start({}));
    EXPECT_EQ(backend_->Close(), 0);
    // Close after a restart resumes first, then ends.
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{43, 70}));
}

TEST_F(BackendOutageTest, NothingIsEndedWithoutAnOpenedSession) {
    UseSession("");
    ASSERT_TRUE(daemon_.Start({"--decline"}));
    Construct();
    EXPECT_EQ(Open(), BE_OPEN_SKIP);
    EXPECT_EQ(backend_->Close(), 0);
    // A declined session sends no end message, and Close still returns 0.
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{201}));
}

TEST_F(BackendOutageTest, DestructionDoesNotEndTheSession) {
    OpenSession("");
    ASSERT_EQ(Send("z\r"), 0);
    backend_.reset();
    // Dropping the backend sends no end message after the data.
    EXPECT_EQ(Ids(), (std::vector<uint32_t>{201, 51}));
}

TEST_F(BackendOutageTest, PolicyQueriesAskTheDaemonOrAnswerNo) {
    UseSession("");
    ASSERT_TRUE(daemon_.Start({}, "auditlevel alice 2\nauditlevel * 1\npermitted alice\n"));
    Construct();
    // The daemon answers from its policy lines: alice has level 2, anyone else gets the * entry's
    // 1, and only alice is always permitted.
    EXPECT_EQ(backend_->GetAuditLevel("alice"), 2);
    EXPECT_EQ(backend_->GetAuditLevel("carol"), 1);
    EXPECT_TRUE(backend_->IsUserAlwaysPermittedLogin("alice"));
    EXPECT_FALSE(backend_->IsUserAlwaysPermittedLogin("carol"));
    daemon_.Stop();
    backend_.reset();
    Construct();
    // A backend built with no daemon answers level 0 and not permitted.
    EXPECT_EQ(backend_->GetAuditLevel("alice"), 0);
    EXPECT_FALSE(backend_->IsUserAlwaysPermittedLogin("alice"));
}

}  // namespace

// A message the backend sends again keeps the sequence number it was first sent with, so a daemon
// can keep it once; the next new message takes the next number.
struct RepeatCase {
    const char* name;
    std::vector<std::string> daemonOptions;
    int (*first)(LRPC2Backend&);
    std::vector<uint32_t> ids;  // every message after the session start
};

class BackendRepeatTest : public BackendOutageTest, public ::testing::WithParamInterface<RepeatCase> {};

// Collects the sequence numbers of data and window-size messages: every repetition must carry the
// first message's number, and "next\r" must carry the one after.
TEST_P(BackendRepeatTest, RepetitionsKeepTheFirstNumber) {
    const RepeatCase& c = GetParam();
    if (OnTerminal()) GTEST_SKIP() << "the prompt would wait for a key on this terminal";
    OpenSession("", c.daemonOptions);
    EXPECT_EQ(c.first(*backend_), 0);
    EXPECT_EQ(Send("next\r"), 0);
    std::vector<Message> messages = Messages();
    ASSERT_FALSE(messages.empty());
    messages.erase(messages.begin());  // the session start
    std::vector<uint32_t> ids;
    for (const Message& m : messages) ids.push_back(m.id);
    ASSERT_EQ(ids, c.ids);
    std::vector<uint64_t> numbers;
    for (const Message& m : messages) {
        if (m.id == 51 || m.id == 61) numbers.push_back(m.sequence);
    }
    const uint64_t first = numbers.front();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) EXPECT_EQ(numbers[i], first) << "message " << i;
    EXPECT_EQ(numbers.back(), first + 1);
}

int SendTyped(LRPC2Backend& b) { return b.Send(BE_DATA_IN, "x\r", 2); }

// A refusal from the daemon and a reply lost to a closed connection both lead to repetitions; in
// the latter the repetition comes after a resume, 43.
INSTANTIATE_TEST_SUITE_P(
    Repeats, BackendRepeatTest,
    ::testing::Values(
        RepeatCase{"DataRefusedTwice", {"--status", "1:2:51"}, SendTyped, {51, 51, 51, 51}},
        RepeatCase{"WindowSizeRefusedOnce", {"--status", "2:1:61"}, CallWindowSize, {61, 61, 51}},
        RepeatCase{"DataWhoseReplyWasLost", {"--close-after", "2"}, SendTyped, {51, 43, 51, 51}},
        RepeatCase{"WindowSizeWhoseReplyWasLost", {"--close-after", "2"}, CallWindowSize, {61, 43, 61, 51}}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });
