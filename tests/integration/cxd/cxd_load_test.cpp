// cxd under load and under attack: many sessions at once, a client that stops reading, frames
// that are not what they should be, and one user opening connections by the thousand.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cxd_fixture.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"

namespace cxdtest {
namespace {

// Four raw bytes in host byte order, as the frames below are built.
std::string Word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// The length counts the 8 header bytes plus the body: a 3-byte body gives 11, as in the
// wrong-magic case below.
std::string Frame(const std::string& body) { return Word(0xABCD8012u) + Word(static_cast<uint32_t>(8 + body.size())) + body; }

// A message id as two raw host-order bytes, placed at the start of a frame body.
std::string Id(uint16_t id) { return std::string(reinterpret_cast<const char*>(&id), 2); }

// True once the peer has closed the connection (everything it sent before is read and dropped).
bool ClosedByPeer(int fd, int timeoutMs) {
    // Polls in 100 ms slices until the deadline; data is drained and dropped and a would-block
    // read just loops, so only end of stream or a reset counts as closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

class CxdLoad : public CxdTest {};

TEST_F(CxdLoad, TwoHundredSimultaneousSessionsAreEachRecordedCompletelyAndSeparately) {
    StartCxd();
    constexpr int kSessions = 200;
    constexpr int kMessages = 25;
    std::atomic<int> started{0};
    std::atomic<int> failures{0};
    std::vector<std::string> ids(kSessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        // Each thread writes only its own ids slot, and the main thread reads the slots only after
        // join.
        threads.emplace_back([&, i] {
            TestClient client;
            bool accepted = false;
            if (!client.Connect() || client.Start("root", &accepted) != 0 || !accepted) {
                // A failed start must still bump started, or the other threads' wait for all
                // sessions would never end.
                ++failures;
                ++started;
                return;
            }
            ids[i] = client.SessionId();
            ++started;
            while (started < kSessions) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The spin on started holds every thread until all 200 sessions are open, so the data
            // of all sessions overlaps; sequences count from 1.
            for (int m = 1; m <= kMessages; ++m) {
                if (client.Data(0, "session " + std::to_string(i) + " line " + std::to_string(m) + "\n", m) != 0) {
                    ++failures;
                }
            }
            if (!client.End()) ++failures;
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(failures, 0);
    // One record file per session and 200 distinct ids show that no two sessions were merged.
    EXPECT_EQ(RecordFiles().size(), static_cast<size_t>(kSessions));
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kSessions));
    for (int i = 0; i < kSessions; ++i) {
        std::string expected;
        for (int m = 1; m <= kMessages; ++m) expected += "session " + std::to_string(i) + " line " + std::to_string(m) + "\n";
        // Each session's 25 lines must come back complete, in order and free of other sessions'
        // lines.
        EXPECT_EQ(Cat(ids[i]), expected) << "session " << i;
    }
    // Every session was ended, so none may still be listed as open.
    EXPECT_EQ(ListJson().find("\"state\":\"open\""), std::string::npos);
}

TEST_F(CxdLoad, AClientThatStopsReadingDelaysNoOneAndIsClosedAfterTheReplyTimeout) {
    StartCxd("cxd.reply.timeout=3\n");
    // The stalled client pipelines pings and never reads a reply.
    const int stalled = RawConnect();
    ASSERT_GE(stalled, 0);
    // The body is a message id and one zero byte; the flood is the handshake word followed by
    // 100000 copies of this frame, sent without reading anything back.
    const std::string ping = Frame(Id(10) + std::string(1, '\0'));
    std::string flood = Word(3);
    for (int i = 0; i < 100000; ++i) flood += ping;
    size_t sent = 0;
    while (sent < flood.size()) {
        // Non-blocking, so the loop stops at the first write the socket buffers cannot take; the
        // assert needs that to happen, which shows the flood outran what cxd read.
        const ssize_t n = send(stalled, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ASSERT_LT(sent, flood.size()) << "the socket never filled up";

    const auto begin = std::chrono::steady_clock::now();
    TestClient other;
    ASSERT_TRUE(other.Connect());
    ASSERT_EQ(other.Start("root"), 0);
    for (int m = 1; m <= 200; ++m) ASSERT_EQ(other.Data(0, "x", m), 0);
    const auto took = std::chrono::steady_clock::now() - begin;
    // 3000 ms is the configured reply timeout, so the other client must be served before the
    // stalled one could even have been dropped.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000);
    EXPECT_TRUE(cxd_->WaitForLog("the client left its reply unread past cxd.reply.timeout", 20000)) << cxd_->LogText();
    EXPECT_TRUE(ClosedByPeer(stalled, 20000));
    close(stalled);
    // Each of the 200 data messages carried a single x.
    EXPECT_EQ(Cat(other.SessionId()), std::string(200, 'x'));
}

TEST_F(CxdLoad, BadInputIsRefusedWithALogLineAndServingGoesOn) {
    StartCxd();
    struct Case {
        const char* what;
        std::string bytes;
        bool hangUp;         // the client closes its side after sending
        const char* logged;  // in cxd's log
    };
    // The handshake word every case but the first sends before its frame.
    const std::string hello = Word(3);
    // Lengths per case: 2 MiB lies above the bound, 5 is below the 8 header bytes, and the
    // truncated frame announces 100 bytes but sends only 28.
    const std::vector<Case> cases = {
        {"garbage before the handshake", "GET / HTTP/1.0\r\n\r\n", false, "bytes before the handshake are not the protocol word"},
        {"frame above the size bound", hello + Word(0xABCD8012u) + Word(2 * 1024 * 1024), false, "a frame length out of bounds"},
        {"frame shorter than any", hello + Word(0xABCD8012u) + Word(5), false, "a frame length out of bounds"},
        {"wrong magic", hello + Word(0x12345678u) + Word(11) + "abc", false, "a frame without the magic number"},
        {"truncated frame", hello + Word(0xABCD8012u) + Word(100) + std::string(20, 'a'), true,
         "the client went away in the middle of a request"},
        {"fields that do not validate", hello + Frame(Id(10) + "\x09" + std::string(1, '\0')), false,
         "a frame whose fields do not validate"},
        {"unknown id", hello + Frame(Id(4242) + std::string(1, '\0')), false, "sent the unknown message id 4242"},
        {"data with the wrong field kinds",
         hello + Frame(Id(51) + std::string("\x04\x01\x00\x00\x00z", 6) + std::string(1, '\0')), false,
         "sent session data that cannot be read"},
        {"resume that cannot be read", hello + Frame(Id(43) + std::string(1, '\0')), false,
         "sent a resume that cannot be read"},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh connection, since the check below expects cxd to close it.
        const int fd = RawConnect();
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        // Half-closing the write side lets cxd reach end of stream inside the frame while the test
        // can still read and see the close.
        if (c.hangUp) shutdown(fd, SHUT_WR);
        EXPECT_TRUE(cxd_->WaitForLog(c.logged)) << c.what << "\n" << cxd_->LogText();
        EXPECT_TRUE(ClosedByPeer(fd, 10000)) << c.what;
        close(fd);
    }
    // A normal session after every refusal shows cxd kept serving.
    TestClient client;
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(client.Start("root"), 0);
    EXPECT_EQ(client.Data(0, "still serving", 1), 0);
    EXPECT_EQ(Cat(client.SessionId()), "still serving");
}

// cxd reads a new connection at once when it takes it: what the client sent before that (its
// word and a request, garbage, or half a frame before it hung up) is served or refused there,
// as it would be a round later. cxd is stopped while the clients connect, so every one of them
// has sent everything before cxd takes its connection.
TEST_F(CxdLoad, WhatAClientSentBeforeItsConnectionWasTakenIsServedOrRefused) {
    StartCxd();
    // The state letter sits two characters after the last ')', which ends the command name even if
    // that name contains a ')'; 'T' means stopped.
    const auto stopped = [&] {
        std::ifstream stat("/proc/" + std::to_string(cxd_->Pid()) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
    };
    cxd_->Signal(SIGSTOP);
    // Waits up to 5 s in 10 ms steps, so the clients below only connect once cxd is really
    // stopped.
    for (int waited = 0; waited < 5000 && !stopped(); waited += 10) usleep(10 * 1000);
    ASSERT_TRUE(stopped());

    // These connects complete while cxd is stopped, so each client's bytes are all queued before
    // cxd takes the connection.
    const int pinging = RawConnect();
    const int garbage = RawConnect();
    const int halfFrame = RawConnect();
    ASSERT_GE(pinging, 0);
    ASSERT_GE(garbage, 0);
    ASSERT_GE(halfFrame, 0);
    const std::string ping = Word(3) + Frame(Id(LRPC2_ID_CX_PING) + std::string(1, '\0'));
    const std::string junk = "GET / HTTP/1.0\r\n\r\n";
    const std::string half = Word(3) + Word(0xABCD8012u) + Word(100) + std::string(20, 'a');
    ASSERT_EQ(send(pinging, ping.data(), ping.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(ping.size()));
    ASSERT_EQ(send(garbage, junk.data(), junk.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(junk.size()));
    ASSERT_EQ(send(halfFrame, half.data(), half.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(half.size()));
    // On resuming, cxd finds the half frame followed by end of stream.
    shutdown(halfFrame, SHUT_WR);
    cxd_->Signal(SIGCONT);

    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for 14 bytes: a 4-byte handshake answer, the 8-byte frame header and the 2-byte id of
    // the reply.
    while (answer.size() < 4 + 8 + 2 && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {pinging, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = recv(pinging, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_GE(answer.size(), 4u + 8u + 2u) << "no handshake answer and ping reply";
    // The handshake answer is Word(1), followed by a frame whose id echoes the ping's.
    EXPECT_EQ(answer.substr(0, 4), Word(1));
    EXPECT_EQ(answer.substr(4, 4), Word(0xABCD8012u));
    EXPECT_EQ(answer.substr(12, 2), Id(LRPC2_ID_CX_PING));
    EXPECT_TRUE(cxd_->WaitForLog("bytes before the handshake are not the protocol word"))
        << cxd_->LogText();
    EXPECT_TRUE(cxd_->WaitForLog("the client went away in the middle of a request"))
        << cxd_->LogText();
    // Well before cxd.reply.timeout (10 s), which would close an unanswered client anyway.
    EXPECT_TRUE(ClosedByPeer(garbage, 3000));
    EXPECT_TRUE(ClosedByPeer(halfFrame, 3000));
    close(pinging);
    close(garbage);
    close(halfFrame);
}

TEST_F(CxdLoad, AThousandIdleConnectionsOfOneUserHitTheLimitWhileOthersAreServed) {
    // A limit of 100 puts 900 of the child's 1000 connections over it; the 4 s reply timeout later
    // drops the 100 that stay idle.
    StartCxd("cxd.connections.per.uid=100\ncxd.reply.timeout=4\n");
    int report[2], release[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child drops to the sandbox's default user so every connection counts against one
        // uid, and raises its soft descriptor limit to the hard one so 1000 sockets can be open at
        // once.
        zcxtest::DropPrivileges(box->DefaultUser());
        struct rlimit files {};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        std::vector<int> fds;
        for (int i = 0; i < 1000; ++i) fds.push_back(RawConnect());
        // The daemon closes what is above the limit at once.
        int closed = 0, failed = 0;
        for (int fd : fds) {
            // A connection over the limit must already be closed, or close within 20 ms.
            if (fd < 0) ++failed;
            else if (ClosedByPeer(fd, 20)) ++closed;
        }
        // The counts go to the parent, then the child blocks on the release pipe so the
        // connections cxd kept stay open.
        const std::string text = std::to_string(failed) + " " + std::to_string(closed) + "\n";
        (void)!write(report[1], text.data(), text.size());
        char byte;
        (void)!read(release[0], &byte, 1);  // hold the rest until the parent has checked
        _exit(0);
    }
    // Closing the unused ends lets the parent's read return 0 if the child dies without writing.
    close(report[1]);
    close(release[0]);
    char text[64] = {};
    ASSERT_GT(read(report[0], text, sizeof text - 1), 0);
    int failed = -1, closed = -1;
    sscanf(text, "%d %d", &failed, &closed);
    EXPECT_EQ(failed, 0);
    // At most 100 may stay open, so at least 900 of 1000 must have been closed.
    EXPECT_GE(closed, 900);
    EXPECT_TRUE(cxd_->WaitForLog("uid 4242 holds 100 connections, the limit (cxd.connections.per.uid)"))
        << cxd_->LogText();
    // Another user is served meanwhile.
    const int rc = RunAs(alice_, [](int) {
        // Runs as alice, a different uid, so this connection does not count against the default
        // user's full quota; 0 means served.
        TestClient client;
        return client.Connect() && client.Start("alice") == 0 && client.Data(0, "served", 1) == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // The ones below the limit never shake hands and are closed after the time-out.
    EXPECT_TRUE(cxd_->WaitForLog("no handshake within cxd.reply.timeout", 20000));
    (void)!write(release[1], "x", 1);
    close(release[1]);
    close(report[0]);
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace cxdtest
