// cxd against plain LRPC2 clients: who a session belongs to, who may add to it, each message
// kept once across restarts, and the answers to the queries.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cxd_fixture.h"
#include "lrpc2/lrpc2_field_reader.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "read_file.h"
#include "syslog_text.h"

namespace cxdtest {
namespace {

// Turns hex text back into bytes, two digits per byte; an odd trailing digit is ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A session started by `user` claiming `claimed`, with `data` as its first output (number 1).
// Gives the guid and token back.
void StartAs(const zcxtest::TestUser& user, const std::string& claimed, const std::string& data,
             std::vector<uint8_t>* guid, std::vector<uint8_t>* token) {
    std::string output;
    // Each failing step returns its own code, 10 to 13, so a nonzero rc tells which step of
    // starting the session failed; on success the lambda writes the guid and token as two hex
    // words, which the lines below read back from output.
    const int rc = RunAs(user, [&](int out) {
        TestClient client;
        bool accepted = false;
        if (!client.Connect()) return 10;
        if (client.Start(claimed, &accepted) != 0 || !accepted) return 11;
        if (client.Data(0, data, 1) != 0) return 12;
        const std::string text = Hex(client.guid) + " " + Hex(client.token);
        return write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 13;
    }, &output);
    ASSERT_EQ(rc, 0);
    std::istringstream words(output);
    std::string guidHex, tokenHex;
    words >> guidHex >> tokenHex;
    *guid = FromHex(guidHex);
    *token = FromHex(tokenHex);
    // Both values must be 16 bytes, which also catches output that held fewer than two hex words.
    ASSERT_EQ(guid->size(), 16u);
    ASSERT_EQ(token->size(), 16u);
}

// A client that never connects, used only to turn a guid into the session id that ListJson and Cat
// use.
std::string IdOfGuid(const std::vector<uint8_t>& guid) {
    TestClient client;
    client.guid = guid;
    return client.SessionId();
}

class CxdClients : public CxdTest {};

// alice starts a session while claiming to be bob; the listing and the log must name the peer, uid
// 1001, as owner and keep bob only as claimed_user, and the data still lands in that session.
TEST_F(CxdClients, SessionBelongsToThePeerWhateverTheClientClaims) {
    StartCxd();
    std::vector<uint8_t> guid, token;
    StartAs(alice_, "bob", "hello", &guid, &token);
    const std::string id = IdOfGuid(guid);
    const std::string list = ListJson();
    EXPECT_NE(list.find("\"id\":\"" + id + "\",\"user\":\"alice\",\"uid\":1001"), std::string::npos) << list;
    EXPECT_NE(list.find("\"claimed_user\":\"bob\""), std::string::npos) << list;
    EXPECT_TRUE(cxd_->WaitForLog("user mismatch: uid 1001 (alice) pid")) << cxd_->LogText();
    EXPECT_NE(cxd_->LogText().find("claims to be \"bob\"; session " + id + " is recorded as alice"),
              std::string::npos);
    EXPECT_EQ(Cat(id), "hello");
}

TEST_F(CxdClients, OnlyTheStartingConnectionOrAResumeWithTheTokenFromTheSameUserAddsData) {
    StartCxd();
    std::vector<uint8_t> guid, token;
    StartAs(alice_, "alice", "one ", &guid, &token);
    // Flipping the low bit of the first byte gives a token that differs from the real one by a
    // single bit.
    std::vector<uint8_t> wrongToken = token;
    wrongToken[0] ^= 1;

    struct Attempt {
        const char* what;
        const zcxtest::TestUser* user;
        bool resume;
        std::vector<uint8_t> token;
        int32_t resumeStatus;
        std::string data;
        int32_t dataStatus;
        const char* logged;
    };
    // Each attempt runs on a new connection; status 4 marks a refused resume or data message and 0
    // an accepted one, and logged is the text cxd must write for that case.
    const std::vector<Attempt> attempts = {
        {"wrong token", &alice_, true, wrongToken, 4, "wrong-token ", 4, "wrong continuation token"},
        {"right token from another uid", &bob_, true, token, 4, "other-uid ", 4, "belongs to another user"},
        {"no resume at all", &alice_, false, {}, 0, "no-resume ", 4, "has no session of its own"},
        {"right token from the same uid", &alice_, true, token, 0, "two", 0, "resumed by uid 1001"},
    };
    // Number 1 went with the first data in StartAs, so the attempts use 2 to 5 in turn; only the
    // last, from alice with the right token, is kept, which gives "one two".
    uint64_t sequence = 2;
    for (const Attempt& a : attempts) {
        const int rc = RunAs(*a.user, [&](int) {
            TestClient client;
            if (!client.Connect()) return 10;
            // With resume false, the data goes out on a connection that has neither started nor
            // resumed a session.
            if (a.resume && client.Resume(guid, a.token) != a.resumeStatus) return 11;
            return client.Data(0, a.data, sequence) == a.dataStatus ? 0 : 12;
        });
        EXPECT_EQ(rc, 0) << a.what;
        EXPECT_TRUE(cxd_->WaitForLog(a.logged)) << a.what << "\n" << cxd_->LogText();
        ++sequence;
    }
    EXPECT_EQ(Cat(IdOfGuid(guid)), "one two");
}

TEST_F(CxdClients, RepeatedNumbersAreKeptOnceAlsoAfterTheDaemonWasKilled) {
    StartCxd();
    TestClient client;
    ASSERT_TRUE(client.Connect());
    bool accepted = false;
    ASSERT_EQ(client.Start("root", &accepted), 0);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(client.Data(0, "a", 1), 0);
    EXPECT_EQ(client.Data(1, "typed", 2), 0);
    EXPECT_EQ(client.Data(0, "b", 3), 0);
    EXPECT_EQ(client.Data(0, "b", 3), 0);  // the reply was lost: sent again, kept once
    EXPECT_EQ(client.Winsize(100, 30, 4), 0);
    // Kill ends cxd without a clean stop; the resumed connection then resends numbers 3 and 4,
    // which must be dropped as already recorded, before it sends the new number 5.
    cxd_->Kill();
    ASSERT_TRUE(cxd_->Start());

    TestClient again;
    ASSERT_TRUE(again.Connect());
    ASSERT_EQ(again.Resume(client.guid, client.token), 0);
    EXPECT_EQ(again.Data(0, "b", 3), 0);
    EXPECT_EQ(again.Winsize(100, 30, 4), 0);
    EXPECT_EQ(again.Data(0, "c", 5), 0);
    EXPECT_TRUE(again.End());
    EXPECT_EQ(Cat(client.SessionId()), "abc");
    // The text sent with a first argument of 1 is kept apart from the output, so "typed" is not
    // part of "abc".
    EXPECT_EQ(Cat(client.SessionId(), true), "typed");
    EXPECT_NE(cxd_->LogText().find("data number 3 was recorded before; dropped"), std::string::npos);
    EXPECT_NE(cxd_->LogText().find("window size number 4 was recorded before; dropped"), std::string::npos);
    // An ended session cannot be resumed.
    TestClient late;
    ASSERT_TRUE(late.Connect());
    EXPECT_EQ(late.Resume(client.guid, client.token), 4);
}

TEST_F(CxdClients, TermAnswersSyncsAndLeavesOpenSessionsResumable) {
    StartCxd();
    TestClient client;
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(client.Start("root"), 0);
    ASSERT_EQ(client.Data(0, "before ", 1), 0);
    // Stop must return 0 and cxd must log that it stopped; the session stays open, so the same
    // client can reconnect, resume with its own guid and token, and continue at number 2.
    EXPECT_EQ(cxd_->Stop(), 0);
    EXPECT_NE(cxd_->LogText().find("cxd INFO: stopped"), std::string::npos) << cxd_->LogText();
    ASSERT_TRUE(cxd_->Start());
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(client.Resume(client.guid, client.token), 0);
    ASSERT_EQ(client.Data(0, "after", 2), 0);
    EXPECT_EQ(Cat(client.SessionId()), "before after");
    EXPECT_NE(ListJson().find("\"state\":\"open\""), std::string::npos);
}

// Query replies, read by a tiny client of our own.
class CxdQueries : public CxdTest {
protected:
    // Builds a request with the given message id from the shared table, lets the caller append its
    // fields, and returns the reply exchanged over client_; callers free the reply with
    // Lrpc2MsgFree.
    Lrpc2Message* Ask(uint32_t id, const std::function<void(Lrpc2Message*)>& fields) {
        int code = 0;
        Lrpc2Message* msg = Lrpc2MsgCreate(id, Lrpc2GetMessageTable(), LRPC2_FRAME_HEADER_SIZE, &code);
        fields(msg);
        return client_.Exchange(msg);
    }
    // Message 700 asks for a user's audit level; -1 stands for a reply whose first field could not
    // be read as an Int32.
    int32_t AuditLevel(const std::string& user) {
        Lrpc2Message* reply = Ask(700, [&](Lrpc2Message* m) { Lrpc2MsgAddString(m, user.c_str()); });
        Lrpc2FieldReader r(reply);
        const int32_t level = r.Int32();
        Lrpc2MsgFree(reply);
        return r.ok() ? level : -1;
    }
    // Message 800 asks whether a user is permitted, with 1 or 0 as the answer, or -1 when the
    // reply cannot be read as a Bool.
    int Permitted(const std::string& user) {
        Lrpc2Message* reply = Ask(800, [&](Lrpc2Message* m) { Lrpc2MsgAddString(m, user.c_str()); });
        Lrpc2FieldReader r(reply);
        const bool permitted = r.Bool();
        Lrpc2MsgFree(reply);
        return r.ok() ? permitted : -1;
    }
    TestClient client_;
};

TEST_F(CxdQueries, PasswordDataNeverCarriesAHash) {
    // The added account has a hash in its password field, and the reply must carry "x" there
    // instead.
    box->WriteFile("/etc/passwd", zcxtest::ReadFile("/etc/passwd") +
                                      "legacy:$6$salt$0123456789abcdef:1500:1500:Old Account:/home/legacy:/bin/sh\n");
    StartCxd();
    ASSERT_TRUE(client_.Connect());
    struct Case {
        uint32_t uid;
        bool found;
        std::string name, shell;
    };
    // uid 31337 has no account, so only the found flag is read from its reply, and the reader must
    // still be ok.
    for (const Case& c : {Case{1500, true, "legacy", "/bin/sh"}, Case{1001, true, "alice", "/bin/bash"},
                          Case{31337, false, "", ""}}) {
        Lrpc2Message* reply = Ask(501, [&](Lrpc2Message* m) { Lrpc2MsgAddUInt32(m, c.uid); });
        ASSERT_NE(reply, nullptr);
        Lrpc2FieldReader r(reply);
        EXPECT_EQ(r.Bool(), c.found) << c.uid;
        if (c.found) {
            EXPECT_EQ(r.String(), c.name);
            EXPECT_EQ(r.String(), "x") << c.uid;
            EXPECT_EQ(r.UInt32(), c.uid);
            // The three fields between uid and shell are read only to reach the shell.
            r.UInt32();
            r.String();
            r.String();
            EXPECT_EQ(r.String(), c.shell);
        }
        EXPECT_TRUE(r.ok());
        Lrpc2MsgFree(reply);
    }
}

TEST_F(CxdQueries, LevelsPermittedUsersAndRunlevelComeFromTheKeysAndTheSystem) {
    box->SetRunlevel('5');
    // The expected levels follow from these keys: carol has no entry and gets the default
    // no_audit, answered as 1; alice's audit_required comes back as 2; bob's 3 is taken as
    // written.
    StartCxd("cxd.auditlevel.default=no_audit\ncxd.auditlevel.users=alice:audit_required,bob:3\n"
             "cxd.permitted.users=alice\n");
    ASSERT_TRUE(client_.Connect());
    EXPECT_EQ(AuditLevel("alice"), 2);
    EXPECT_EQ(AuditLevel("bob"), 3);
    EXPECT_EQ(AuditLevel("carol"), 1);
    EXPECT_EQ(Permitted("alice"), 1);
    EXPECT_EQ(Permitted("bob"), 0);
    // Message 610 takes no fields and answers with the runlevel set by SetRunlevel, 5.
    Lrpc2Message* reply = Ask(610, [](Lrpc2Message*) {});
    Lrpc2FieldReader r(reply);
    EXPECT_EQ(r.Int32(), 5);
    Lrpc2MsgFree(reply);

    // SIGHUP reads the keys again.
    box->WriteConfig("cxd.auditlevel.default=audit_required\n");
    cxd_->Signal(SIGHUP);
    ASSERT_TRUE(cxd_->WaitForLog("configuration reloaded"));
    // After the reload the per-user keys are gone, so alice now gets 2 from the new default, and
    // without cxd.permitted.users she is no longer permitted.
    EXPECT_EQ(AuditLevel("alice"), 2);
    EXPECT_EQ(AuditLevel("carol"), 2);
    EXPECT_EQ(Permitted("alice"), 0);
}

TEST_F(CxdQueries, ClientLogRecordsAreKeptWithTheSpoolAndSentToSyslog) {
    StartCxd();
    ASSERT_TRUE(client_.Connect());
    // A client log record in message 107: the program, pid, level, source file, line, function and
    // text appear in the kept line below, and the remaining fields are left zero or null.
    Lrpc2Message* reply = Ask(107, [](Lrpc2Message* m) {
        Lrpc2MsgAddUInt32(m, 1700000000);
        Lrpc2MsgAddString(m, "zcxsh");
        Lrpc2MsgAddInt32(m, 4321);
        Lrpc2MsgAddInt32(m, 3);
        Lrpc2MsgAddString(m, "auditlevel.cpp");
        Lrpc2MsgAddInt32(m, 77);
        Lrpc2MsgAddString(m, "Resolve");
        Lrpc2MsgAddString(m, "level lookup fell back");
        Lrpc2MsgAddUInt32(m, 0);
        Lrpc2MsgAddString(m, nullptr);
        Lrpc2MsgAddInt32(m, 0);
        Lrpc2MsgAddInt32(m, 0);
        Lrpc2MsgAddString(m, nullptr);
        Lrpc2MsgAddInt32(m, 0);
        Lrpc2MsgAddString(m, nullptr);
        Lrpc2MsgAddString(m, nullptr);
    });
    ASSERT_NE(reply, nullptr);
    Lrpc2MsgFree(reply);
    // The spool copy keeps the record's fields as key=value pairs, with file, line and function
    // joined in at.
    const std::string kept = zcxtest::ReadFile(std::string(kSpool) + "/client.log");
    EXPECT_NE(kept.find("program=\"zcxsh\" pid=4321 level=3 at=\"auditlevel.cpp:77 Resolve\" "
                        "text=\"level lookup fell back\""),
              std::string::npos)
        << kept;
    // Syslog gets a shorter line that names the program, the pid and uid 0.
    const std::string syslog = zcxtest::SyslogText(*box, 300);
    EXPECT_NE(syslog.find("client zcxsh[4321] uid 0: level lookup fell back"), std::string::npos) << syslog;
}

}  // namespace
}  // namespace cxdtest

namespace cxdtest {
namespace {

TEST_F(CxdClients, ForwardingSendsEveryRecordToSyslogAsJson) {
    // With cxd.forward=syslog, each start, winsize, data and end record must also reach syslog as
    // a JSON line.
    StartCxd("cxd.forward=syslog\n");
    TestClient client;
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(client.Start("root"), 0);
    ASSERT_EQ(client.Winsize(132, 43, 1), 0);
    ASSERT_EQ(client.Data(0, "hello\r\n", 2), 0);
    ASSERT_EQ(client.Data(0, "hello\r\n", 2), 0);  // kept once, forwarded once
    ASSERT_TRUE(client.End());
    const std::string id = client.SessionId();
    std::string syslog;
    // Reads are collected, at most 50 times, until the end event shows up, since the records may
    // arrive over several reads.
    for (int i = 0; i < 50 && syslog.find("\"event\":\"end\"") == std::string::npos; ++i) {
        syslog += zcxtest::SyslogText(*box, 100);
    }
    // Facility authpriv (10), level info (6): priority 86.
    const std::string head = "<86>";
    for (const std::string event :
         {"{\"event\":\"start\"", "{\"event\":\"winsize\"", "{\"event\":\"data\"", "{\"event\":\"end\""}) {
        const size_t at = syslog.find(event);
        ASSERT_NE(at, std::string::npos) << event << "\n" << syslog;
        // The start of the line that holds the event: just after the previous newline, or 0 when
        // the event is on the first line.
        const size_t lineStart = syslog.rfind('\n', at) == std::string::npos ? 0 : syslog.rfind('\n', at) + 1;
        EXPECT_EQ(syslog.compare(lineStart, head.size(), head), 0) << syslog.substr(lineStart, at - lineStart);
    }
    EXPECT_NE(syslog.find("\"session\":\"" + id + "\",\"user\":\"root\",\"uid\":0"), std::string::npos) << syslog;
    // length 7 is the byte count of "hello\r\n", the data sent with number 2.
    EXPECT_NE(syslog.find("\"stream\":\"output\",\"seq\":2,\"length\":7,\"data_b64\":\"aGVsbG8NCg==\"}"),
              std::string::npos)
        << syslog;
    EXPECT_NE(syslog.find("\"columns\":132,\"rows\":43"), std::string::npos);
    size_t count = 0;
    // Counting data events catches a resend that was forwarded again even though its record was
    // dropped.
    for (size_t at = syslog.find("\"event\":\"data\""); at != std::string::npos; at = syslog.find("\"event\":\"data\"", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace cxdtest
