// Waiting for expected input: looking for it awake first must not change what the wait reports.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lrpc2/lrpc2_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the peer thread does with its end of the pair once its delay has passed.
enum class PeerAct { kWrites, kCloses, kStaysSilent };

struct LookCase {
    const char* name;
    PeerAct act;
    // The delay before the peer acts, counted from the start of its thread.
    int actAfterMicroseconds;
    // How long the wait looks for input while awake before it blocks; 0 skips the look.
    int lookMicroseconds;
    uint32_t timeoutSeconds;  // 0: no limit
    Lrpc2WaitResult expected;
};

class Lrpc2LookingWait : public ::testing::TestWithParam<LookCase> {};

TEST_P(Lrpc2LookingWait, ReportsWhatTheDescriptorHas) {
    const LookCase& c = GetParam();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(c.actAfterMicroseconds));
        if (c.act == PeerAct::kWrites) {
            ASSERT_EQ(write(pair[1], "x", 1), 1);
        } else if (c.act == PeerAct::kCloses) {
            close(pair[1]);
            // Set to -1 so the cleanup below does not close it a second time; the join orders this
            // store before that read.
            pair[1] = -1;
        }
    });
    const auto start = Clock::now();
    const Lrpc2WaitResult result = Lrpc2WaitForInputLookingFirst(pair[0], c.lookMicroseconds,
                                                                 Lrpc2DeadlineIn(c.timeoutSeconds));
    const auto waited = Clock::now() - start;
    peer.join();
    EXPECT_EQ(result, c.expected);
    // The byte must still be readable here, because the wait reports input without taking it.
    if (c.act == PeerAct::kWrites) {
        char byte = 0;
        EXPECT_EQ(read(pair[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'x');
    }
    // A 1-second deadline must hold the caller at least 900 ms, while every other case must end
    // well before such a limit.
    if (c.expected == LRPC2_WAIT_EXPIRED) {
        EXPECT_GE(waited, std::chrono::milliseconds(900));
    } else {
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
    close(pair[0]);
    if (pair[1] >= 0) close(pair[1]);
}

// Delays of 10 µs fall inside a 100 ms look, and 20 ms ones come after a 50 µs look, so both the
// awake path and the blocking path are reached. A peer that closes counts as ready, since end of
// stream is readable.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lrpc2LookingWait,
    ::testing::Values(
        LookCase{"AlreadyThere", PeerAct::kWrites, 0, 50, 1, LRPC2_WAIT_READY},
        LookCase{"ArrivesWhileLooking", PeerAct::kWrites, 10, 100000, 1, LRPC2_WAIT_READY},
        LookCase{"ArrivesAfterTheLook", PeerAct::kWrites, 20000, 50, 1, LRPC2_WAIT_READY},
        LookCase{"ArrivesWithoutALimit", PeerAct::kWrites, 20000, 50, 0, LRPC2_WAIT_READY},
        LookCase{"NoLookAtAll", PeerAct::kWrites, 20000, 0, 1, LRPC2_WAIT_READY},
        LookCase{"PeerGoneWhileLooking", PeerAct::kCloses, 10, 100000, 1, LRPC2_WAIT_READY},
        LookCase{"PeerGoneAfterTheLook", PeerAct::kCloses, 20000, 50, 1, LRPC2_WAIT_READY},
        LookCase{"SilentPeerExpires", PeerAct::kStaysSilent, 0, 50, 1, LRPC2_WAIT_EXPIRED}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return info.param.name; });

TEST(Lrpc2LookingWait, ClosedDescriptorFails) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[0]);
    close(pair[1]);
    // Both ends are closed, so pair[0] names no open descriptor, and the wait fails with a look
    // and without one.
    EXPECT_EQ(Lrpc2WaitForInputLookingFirst(pair[0], 50, Lrpc2DeadlineIn(1)), LRPC2_WAIT_FAILED);
    EXPECT_EQ(Lrpc2WaitForInputLookingFirst(pair[0], 0, Lrpc2DeadlineIn(1)), LRPC2_WAIT_FAILED);
}

}  // namespace
