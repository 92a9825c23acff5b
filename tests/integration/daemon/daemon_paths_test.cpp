// The daemon questions at their installed paths: the socket under /var/zandrelcx named by the
// configuration, the administrator's marker, the local-account shortcut of the shell query.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cxd_dev_runner.h"
#include "daemon_queries.h"
#include "lrpc2iface.h"
#include "sandbox.h"
#include "zfw/exception.h"

namespace {

// Answers cxd-dev gives: a passwd entry whose shell is /bin/zsh and runlevel 4, which the shell
// and runlevel tests expect back.
constexpr const char* kAnswers =
    "passwd zcxtest:x:4242:4242::/home/zcxtest:/bin/zsh\n"
    "runlevel 4\n";

class DaemonPathsTest : public zcxtest::SandboxTest {
protected:
    // The socket is always under /var/zandrelcx; only its last name comes from the test.
    void StartDaemon(const std::string& socketName = "audit") {
        daemon_.SetSocketPath("/var/zandrelcx/" + socketName);
        ASSERT_TRUE(daemon_.Start({}, kAnswers));
    }
    CxdDevRunner daemon_;
};

TEST_F(DaemonPathsTest, AvailabilityFollowsSocketAndMarker) {
    // Unreachable before the daemon starts, available once it listens, stopped once the marker
    // exists.
    EXPECT_EQ(CheckCxdAvailable(0), CXD_UNREACHABLE);
    StartDaemon();
    EXPECT_EQ(CheckCxdAvailable(0), CXD_AVAILABLE);
    box->WriteFile("/var/zandrelcx/noautostart", "");
    EXPECT_EQ(CheckCxdAvailable(3), CXD_STOPPED_BY_ADMINISTRATOR);
    // Only the one earlier frame was captured: the marker check sent nothing to the daemon.
    EXPECT_EQ(daemon_.Frames().size(), 1u);  // the marker is answered without asking
}

TEST_F(DaemonPathsTest, ConfiguredSocketNameIsUsedByEveryQuery) {
    // The configuration renames the socket to "other" and sets the request timeout to 7.
    box->WriteConfig("cxd.socket=other\nlrpc2.timeout=7\n");
    StartDaemon("other");
    EXPECT_EQ(CheckCxdAvailable(0), CXD_AVAILABLE);
    EXPECT_EQ(QueryCxdRunlevel(), 4);
    LRPC2Iface iface;
    EXPECT_EQ(iface.RequestTimeout(), 7);
    ASSERT_TRUE(iface.Connect(0));
    iface.Ping();
    // Three frames in all, so the availability, runlevel and ping requests each reached the
    // renamed socket.
    EXPECT_EQ(daemon_.Frames().size(), 3u);
}

TEST_F(DaemonPathsTest, PreferredShellOfAnAuditedUserComesFromTheDaemon) {
    StartDaemon();
    std::string shell;
    QueryPreferredShell(4242, &shell);
    EXPECT_EQ(shell, "/bin/zsh");
    ASSERT_EQ(daemon_.Frames().size(), 1u);
    // The shell query arrives as the frame with id 501.
    EXPECT_EQ(daemon_.Frames()[0].id, 501u);
}

TEST_F(DaemonPathsTest, NonBlockingOrUnauditedLocalUserSkipsTheDaemon) {
    StartDaemon();
    // Either setting makes the query read the local passwd entry; no frame may reach the daemon
    // for either one.
    for (const char* config : {"uid.ignore=zcxtest::4242\n",
                               "nss.user.override.userlist=zcxtest:no_audit\n"}) {
        box->WriteConfig(config);
        std::string shell;
        QueryPreferredShell(4242, &shell);
        EXPECT_EQ(shell, "/bin/bash") << config;  // the local /etc/passwd entry
    }
    EXPECT_TRUE(daemon_.Frames().empty());
}

TEST_F(DaemonPathsTest, UnreachableDaemonFailsTheShellAndRunlevelQueries) {
    std::string shell;
    // With no daemon, the shell query and the runlevel query fail with different exception types.
    EXPECT_THROW(QueryPreferredShell(4242, &shell), zfw::SystemException);
    EXPECT_THROW(QueryCxdRunlevel(), zfw::NotFoundException);
}

}  // namespace
