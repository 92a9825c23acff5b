// The test runner's hold on cxd-dev: a paused daemon answers nothing, whatever its connection
// threads were doing when it was paused, and the runner never keeps a process id it reaped.
// Also how cxd-dev takes its connections: no client holds up the next.
#include "cxd_dev_runner.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"

namespace {

struct ConnectionCloser {
    void operator()(Lrpc2Connection* conn) const { Lrpc2Close(conn); }
};
using Connection = std::unique_ptr<Lrpc2Connection, ConnectionCloser>;

Connection Connect(const CxdDevRunner& daemon) {
    int code = 0;
    return Connection(Lrpc2Connect(daemon.SocketPath().c_str(), Lrpc2GetMessageTable(), 10, 10, &code));
}

// The code of a ping on `conn`: LRPC2_OK when the daemon answered within `timeout` seconds.
int Ping(Lrpc2Connection* conn, uint32_t timeout) {
    int code = 0;
    Lrpc2Message* request =
        Lrpc2MsgCreate(LRPC2_ID_CX_PING, Lrpc2GetMessageTable(), LRPC2_FRAME_HEADER_SIZE, &code);
    if (request == nullptr) return code;
    code = Lrpc2MsgComplete(request);
    Lrpc2Message* reply = code == LRPC2_OK ? Lrpc2Exchange(conn, request, timeout, &code) : nullptr;
    Lrpc2MsgFree(request);
    if (reply != nullptr) Lrpc2MsgFree(reply);
    return code;
}

// The state letter of every thread of `pid`, as /proc shows it ('T' for a stopped one).
std::string ThreadStates(pid_t pid) {
    std::string states;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string stat = ReadWholeFile(task.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size()) states += stat[close + 2];
    }
    return states;
}

// Keeps the calling thread, and the processes it starts, on one processor while it lives.
class OneProcessor {
public:
    OneProcessor() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

// Every connection has a thread of its own in the daemon, blocked in a read: it wakes for a
// request, not for the stop of its process, so a stop that is merely sent may come too late.
// The daemon shares the test's processor, where a thread woken for the stop waits its turn.
TEST(CxdDevRunner, PausedDaemonHasEveryThreadStoppedAndAnswersOnlyOnceResumed) {
    const OneProcessor processor;
    CxdDevRunner daemon;
    ASSERT_TRUE(daemon.Start({}));
    std::vector<Connection> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(Connect(daemon));
        ASSERT_NE(connections.back(), nullptr);
        ASSERT_EQ(Ping(connections.back().get(), 10), LRPC2_OK);
    }
    // The main thread, the one waiting in accept, and one for each connection.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(daemon.Pause());
        ASSERT_EQ(ThreadStates(daemon.Pid()), "TTTTT") << "round " << round;
        ASSERT_TRUE(daemon.Resume());
    }

    ASSERT_TRUE(daemon.Pause());
    EXPECT_EQ(Ping(connections[0].get(), 1), LRPC2_TIMEOUT);
    ASSERT_TRUE(daemon.Resume());
    EXPECT_EQ(Ping(connections[1].get(), 10), LRPC2_OK);
    EXPECT_EQ(Ping(connections[2].get(), 10), LRPC2_OK);
}

// Run in a child process of its own group, so a Stop that hangs fails the test instead of
// holding it, and the group (the child and its daemon) can be ended whatever state it is in.
TEST(CxdDevRunner, StopEndsAPausedDaemon) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        bool ended = false;
        {
            CxdDevRunner daemon;
            ended = daemon.Start({}) && daemon.Pause();
            daemon.Stop();
            ended = ended && daemon.Pid() == -1;
        }
        _exit(ended ? 0 : 1);
    }
    setpgid(child, child);  // whichever of the two runs first
    int status = 0;
    pid_t reaped = 0;
    for (int waited = 0; waited < 30000 && (reaped = waitpid(child, &status, WNOHANG)) == 0; waited += 10) {
        usleep(10 * 1000);
    }
    if (reaped == 0) {
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "Stop of a paused daemon did not return within 30 s";
    }
    ASSERT_EQ(reaped, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A daemon that ends at its start is reaped there; its number may go to any other process,
// so the runner must neither report nor signal it afterwards.
TEST(CxdDevRunner, DaemonThatEndsAtItsStartLeavesNoProcessId) {
    CxdDevRunner daemon;
    daemon.SetSocketPath(daemon.Directory() + "/missing/audit");
    EXPECT_FALSE(daemon.Start({}));
    EXPECT_EQ(daemon.Pid(), -1);
    EXPECT_FALSE(daemon.Pause());
    EXPECT_FALSE(daemon.Resume());
}

// A connected socket that has not said a word, or has sent `word`.
int RawClient(const CxdDevRunner& daemon, const uint32_t* word) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = daemon.SocketPath();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (word != nullptr && write(fd, word, sizeof *word) != static_cast<ssize_t>(sizeof *word))) {
        close(fd);
        return -1;
    }
    return fd;
}

// The thread that takes a connection hands accepting on: a client that never shakes hands, or
// shakes them wrongly, must leave the daemon answering the next one at once (here within the
// 1-second handshake time-out, well short of the daemon's 5 seconds for the silent one).
TEST(CxdDevAccept, NoClientHoldsUpTheNext) {
    CxdDevRunner daemon;
    ASSERT_TRUE(daemon.Start({}));
    const uint32_t wrongWord = 7;
    for (const uint32_t* word : {static_cast<const uint32_t*>(nullptr), &wrongWord}) {
        const int stuck = RawClient(daemon, word);
        ASSERT_GE(stuck, 0);
        int code = 0;
        Connection next(
            Lrpc2Connect(daemon.SocketPath().c_str(), Lrpc2GetMessageTable(), 1, 1, &code));
        ASSERT_NE(next, nullptr) << "code " << code
                                 << (word == nullptr ? ", silent client" : ", wrong word");
        EXPECT_EQ(Ping(next.get(), 1), LRPC2_OK);
        close(stuck);
    }
}

// Each connection keeps its thread; connections that stay open side by side are all served.
TEST(CxdDevAccept, ManyOpenConnectionsAreAllAnswered) {
    CxdDevRunner daemon;
    ASSERT_TRUE(daemon.Start({}));
    std::vector<Connection> connections;
    for (int i = 0; i < 40; ++i) {
        connections.push_back(Connect(daemon));
        ASSERT_NE(connections.back(), nullptr) << "connection " << i;
    }
    for (size_t i = connections.size(); i-- > 0;) {
        EXPECT_EQ(Ping(connections[i].get(), 5), LRPC2_OK) << "connection " << i;
    }
}

}  // namespace
