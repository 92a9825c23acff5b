// The one-shot daemon questions against cxd-dev.
#include "daemon_queries.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "cxd_dev_runner.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "message_text.h"
#include "zfw/exception.h"

namespace {

constexpr const char* kAnswers =
    "passwd alice:x:1001:1001:Alice A:/home/alice:/bin/zsh\n"
    "runlevel 5\n";

std::string Fields(const CapturedFrame& frame) {
    int code = 0;
    Lrpc2Message* msg = Lrpc2MsgParse(const_cast<uint8_t*>(frame.body.data()), frame.body.size(),
                                      true, Lrpc2GetMessageTable(), 0, &code);
    if (msg == nullptr) return "<unparsable>";
    std::string out = DescribeFields(msg);
    Lrpc2MsgFree(msg);
    return out;
}

class DaemonQueriesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Start({}, kAnswers)); }
    std::string Socket() const { return daemon_.SocketPath(); }
    std::string Marker() const { return daemon_.Directory() + "/noautostart"; }
    std::string Missing() const { return daemon_.Directory() + "/missing"; }
    CxdDevRunner daemon_;
};

TEST_F(DaemonQueriesTest, AvailableDaemonAnswersOnePing) {
    EXPECT_EQ(CheckCxdAvailableAt(Socket().c_str(), Marker().c_str(), 3), CXD_AVAILABLE);
    const std::vector<CapturedFrame> frames = daemon_.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, (std::vector<uint8_t>{0x0a, 0x00, 0x00}));
}

TEST_F(DaemonQueriesTest, AdministratorMarkerAnswersWithoutAsking) {
    std::ofstream(Marker()) << "";
    EXPECT_EQ(CheckCxdAvailableAt(Socket().c_str(), Marker().c_str(), 3),
              CXD_STOPPED_BY_ADMINISTRATOR);
    EXPECT_TRUE(daemon_.Frames().empty());
}

TEST_F(DaemonQueriesTest, UnreachableOrNotAsked) {
    EXPECT_EQ(CheckCxdAvailableAt(Missing().c_str(), Marker().c_str(), 0), CXD_UNREACHABLE);
    EXPECT_EQ(CheckCxdAvailableAt(Socket().c_str(), Marker().c_str(), -1), CXD_UNREACHABLE);
    EXPECT_EQ(CheckCxdAvailableAt(nullptr, Marker().c_str(), 3), CXD_UNREACHABLE);
    EXPECT_TRUE(daemon_.Frames().empty());
}

TEST_F(DaemonQueriesTest, PreferredShellComesFromThePasswordRecord) {
    std::string shell = "unchanged";
    QueryPreferredShellAt(Socket().c_str(), 5, 1001, &shell);
    EXPECT_EQ(shell, "/bin/zsh");
    const std::vector<CapturedFrame> frames = daemon_.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 501u);
    EXPECT_EQ(Fields(frames[0]), "uint32:1001");
}

TEST_F(DaemonQueriesTest, UnknownUidIsNotFound) {
    std::string shell = "unchanged";
    try {
        QueryPreferredShellAt(Socket().c_str(), 5, 1002, &shell);
        FAIL() << "a shell for an unknown uid";
    } catch (const zfw::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "cxd can't find the passwd data of UID 1002");
    }
    EXPECT_EQ(shell, "unchanged");
}

TEST_F(DaemonQueriesTest, UnreachableDaemonIsASystemFailure) {
    std::string shell;
    try {
        QueryPreferredShellAt(Missing().c_str(), 1, 1001, &shell);
        FAIL() << "a shell from nowhere";
    } catch (const zfw::SystemException& e) {
        EXPECT_STREQ(e.what(), "Query for preferred shell from cxd failed");
    }
}

TEST_F(DaemonQueriesTest, RunlevelQuery) {
    EXPECT_EQ(QueryCxdRunlevelAt(Socket().c_str(), 5), 5);
    const std::vector<CapturedFrame> frames = daemon_.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, (std::vector<uint8_t>{0x62, 0x02, 0x00}));  // id 610, no fields
    try {
        QueryCxdRunlevelAt(Missing().c_str(), 1);
        FAIL() << "a runlevel from nowhere";
    } catch (const zfw::NotFoundException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cxd can't retrieve runlevel (errno=", 0), 0u) << e.what();
    }
}

// A question right after a successful ping goes on the ping's connection, which it then closes.
TEST_F(DaemonQueriesTest, AQuestionAfterAPingUsesThePingsConnection) {
    std::string shell;
    ASSERT_EQ(CheckCxdAvailableAt(Socket().c_str(), Marker().c_str(), 0), CXD_AVAILABLE);
    QueryPreferredShellAt(Socket().c_str(), 5, 1001, &shell);
    ASSERT_EQ(CheckCxdAvailableAt(Socket().c_str(), Marker().c_str(), 0), CXD_AVAILABLE);
    EXPECT_EQ(QueryCxdRunlevelAt(Socket().c_str(), 5), 5);
    QueryPreferredShellAt(Socket().c_str(), 5, 1001, &shell);
    EXPECT_EQ(shell, "/bin/zsh");
    const std::vector<CapturedFrame> frames = daemon_.Frames();
    ASSERT_EQ(frames.size(), 5u);
    const std::vector<uint32_t> ids = {frames[0].id, frames[1].id, frames[2].id, frames[3].id,
                                       frames[4].id};
    EXPECT_EQ(ids, (std::vector<uint32_t>{10, 501, 10, 610, 501}));
    EXPECT_EQ(frames[1].connection, frames[0].connection);
    EXPECT_NE(frames[2].connection, frames[1].connection);
    EXPECT_EQ(frames[3].connection, frames[2].connection);
    // No ping before the last question: a connection of its own.
    EXPECT_NE(frames[4].connection, frames[3].connection);
}

// The ping's connection begun early (before the audit levels are resolved) is the one the ping
// and the question after it use; nothing is opened while the administrator's marker is there.
TEST_F(DaemonQueriesTest, AConnectionBegunEarlyCarriesThePingAndTheQuestion) {
    ASSERT_EQ(QueryCxdRunlevelAt(Socket().c_str(), 5), 5);  // a connection of its own, closed
    std::ofstream(Marker()).put('\n');
    BeginCxdConnectionAt(Socket().c_str(), Marker().c_str(), 5);
    EXPECT_EQ(CheckCxdAvailableAt(Socket().c_str(), Marker().c_str(), 0),
              CXD_STOPPED_BY_ADMINISTRATOR);
    ASSERT_EQ(unlink(Marker().c_str()), 0);

    BeginCxdConnectionAt(Socket().c_str(), Marker().c_str(), 5);
    ASSERT_EQ(CheckCxdAvailableAt(Socket().c_str(), Marker().c_str(), 0), CXD_AVAILABLE);
    std::string shell;
    QueryPreferredShellAt(Socket().c_str(), 5, 1001, &shell);
    EXPECT_EQ(shell, "/bin/zsh");
    const std::vector<CapturedFrame> frames = daemon_.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].id, 10u);
    EXPECT_EQ(frames[2].id, 501u);
    // The next connection after the runlevel question's: the marker kept the first begin from
    // opening one.
    EXPECT_EQ(frames[1].connection, frames[0].connection + 1);
    EXPECT_EQ(frames[2].connection, frames[1].connection);
}

// A listener that answers every handshake with a wrong word, counting the connections it takes
// and noting whether each one was closed by the client.
class WrongAnswerListener {
  public:
    explicit WrongAnswerListener(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
    }
    ~WrongAnswerListener() {
        for (int fd : taken_) close(fd);
        close(fd_);
        unlink(path_.c_str());
    }
    // Takes the connections waiting now, answering each; the number taken so far.
    size_t Take() {
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return taken_.size();
            const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return taken_.size();
            const uint32_t wrong = 7;
            send(fd, &wrong, sizeof wrong, MSG_NOSIGNAL);  // a client already gone gets nothing
            taken_.push_back(fd);
        }
    }
    // True when the client has hung up connection `index`.
    bool HungUp(size_t index) const {
        pollfd p = {taken_[index], POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        // The client's word, then end of file, or a reset when it left our answer unread.
        char buffer[16];
        if (recv(taken_[index], buffer, sizeof buffer, MSG_DONTWAIT) != 4) return false;
        const ssize_t n = recv(taken_[index], buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    std::string path_;
    int fd_ = -1;
    std::vector<int> taken_;
};

// A failed early connection is the first attempt of the check: a daemon that cannot be reached
// costs no extra connection or wait. A connection begun early and not asked is closed.
TEST_F(DaemonQueriesTest, AFailedEarlyConnectionIsTheChecksFirstAttempt) {
    const std::string path = daemon_.Directory() + "/wrong";
    WrongAnswerListener listener(path);
    BeginCxdConnectionAt(path.c_str(), Marker().c_str(), 5);
    EXPECT_EQ(listener.Take(), 1u);
    EXPECT_EQ(CheckCxdAvailableAt(path.c_str(), Marker().c_str(), 0), CXD_UNREACHABLE);
    EXPECT_EQ(listener.Take(), 1u) << "the first attempt opened a second connection";
    EXPECT_TRUE(listener.HungUp(0));

    BeginCxdConnectionAt(Missing().c_str(), Marker().c_str(), 5);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckCxdAvailableAt(Missing().c_str(), Marker().c_str(), 1), CXD_UNREACHABLE);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 1.9);

    BeginCxdConnectionAt(path.c_str(), Marker().c_str(), 5);
    EXPECT_EQ(listener.Take(), 2u);
    std::ofstream(Marker()).put('\n');
    EXPECT_EQ(CheckCxdAvailableAt(path.c_str(), Marker().c_str(), 0), CXD_STOPPED_BY_ADMINISTRATOR);
    EXPECT_TRUE(listener.HungUp(1)) << "the early connection stayed open";
}

// Builds a password reply with the given fields after the found flag.
Lrpc2Message* PasswdReply(bool found, int fieldCount) {
    int code = 0;
    Lrpc2Message* msg = Lrpc2MsgCreate(501, Lrpc2GetMessageTable(), 8, &code);
    Lrpc2MsgAddBool(msg, found);
    const char* texts[] = {"bob", "secret"};
    for (int i = 0; i < fieldCount; ++i) {
        if (i < 2) Lrpc2MsgAddString(msg, texts[i]);
        else if (i < 4) Lrpc2MsgAddUInt32(msg, 1003);
        else if (i < 6) Lrpc2MsgAddString(msg, "x");
        else Lrpc2MsgAddString(msg, nullptr);  // a null shell
    }
    Lrpc2MsgComplete(msg);
    return msg;
}

TEST(ReadPasswdReply, HandlesFoundMissingAndShortRecords) {
    struct Case {
        bool found;
        int fields;
        int result;
    };
    for (const Case& c : {Case{false, 0, 1}, Case{true, 7, 0}, Case{true, 3, LRPC2_MSG_AT_END},
                          Case{true, 0, LRPC2_MSG_AT_END}}) {
        Lrpc2Message* reply = PasswdReply(c.found, c.fields);
        CxdPasswdRecord record;
        EXPECT_EQ(ReadPasswdReply(reply, &record), c.result) << c.found << " " << c.fields;
        if (c.result == 0) {
            EXPECT_EQ(record.name, "bob");
            EXPECT_EQ(record.uid, 1003u);
            EXPECT_FALSE(record.hasShell);
        }
        Lrpc2MsgFree(reply);
    }
}

}  // namespace
