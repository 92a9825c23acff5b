/*
 * Tests the relay's stream classification, channel creation, session context set-up and raw-mode
 * handling by temporarily putting chosen descriptors on 0, 1 and 2. StdStreamsFixture owns two
 * pseudo-terminal pairs, two unlinked temporary files and a pipe. Classify installs three of these
 * with StdFdSwap only while ClassifyStdStreams runs, and the results land in the global gSession.
 * Each test then reads gSession's channels, parentFds, window size and terminal names.
 * CreateChannels is called after classification, and CloseStdioChannels sets every parent
 * descriptor back to -1. One raw-mode test forks, so a child in a new session without a
 * controlling terminal can call MakeUserTerminalRaw.
 */
#include "tty_channels.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "relay_test_support.h"
#include "session_state.h"

using namespace relaytest;

namespace {

// What descriptors 0, 1 and 2 are during one case.
enum Source { PTY_A, PTY_B, FILE_X, FILE_Y, PIPE_IN };

class StdStreamsFixture {
public:
    StdStreamsFixture() {
        // The null name, termios and winsize arguments leave each new pair with the pty driver's
        // default attributes and size, which the raw-mode and size tests start from.
        openpty(&masterA, &slaveA, nullptr, nullptr, nullptr);
        openpty(&masterB, &slaveB, nullptr, nullptr, nullptr);
        // mkstemp rewrites the trailing XXXXXX in place, so the templates must be writable arrays
        // rather than string literals.
        char x[] = "/tmp/relay_xXXXXXX", y[] = "/tmp/relay_yXXXXXX";
        fileX = mkstemp(x);
        fileY = mkstemp(y);
        // Unlinking at once leaves the files reachable only through fileX and fileY, so nothing
        // stays in /tmp once the destructor closes them.
        unlink(x);
        unlink(y);
    }
    ~StdStreamsFixture() {
        for (int fd : {masterA, slaveA, masterB, slaveB, fileX, fileY}) close(fd);
    }
    // Terminal sources map to the slave side, because the slave is the end a program on the
    // terminal holds as its standard stream.
    int Fd(Source s) {
        switch (s) {
            case PTY_A: return slaveA;
            case PTY_B: return slaveB;
            case FILE_X: return fileX;
            case FILE_Y: return fileY;
            case PIPE_IN: return pipeIn.r;
        }
        // Reached only for a value outside the enum; -1 is never a valid descriptor.
        return -1;
    }
    // Classifies with the three sources on 0, 1 and 2, then puts the real ones back.
    void Classify(Source in, Source out, Source err) {
        // The swaps are undone in reverse order at the end of this scope, so ClassifyStdStreams
        // must run while all three are alive.
        StdFdSwap s0(0, Fd(in)), s1(1, Fd(out)), s2(2, Fd(err));
        ClassifyStdStreams();
    }

    int masterA = -1, slaveA = -1, masterB = -1, slaveB = -1, fileX = -1, fileY = -1;
    Pipe pipeIn;
};

struct ClassifyCase {
    const char* name;
    Source in, out, err;
    int type[3];
    // Compared with gSession.channels[i].sameAs. In the cases, 3 appears where a stream has its
    // own channel, and 0 or 1 where it follows stdin or stdout; for example, all on one terminal
    // gives {3, 0, 0}.
    int sameAs[3];
    // Expected sharing of parent-side descriptors: equal[i][j] for i < j.
    bool inEqualsOut, inEqualsErr, outEqualsErr;
};

TEST(StreamClassificationTest, TypesSharingAndChannelsFollowTheStreams) {
    const ClassifyCase cases[] = {
        {"all on one terminal", PTY_A, PTY_A, PTY_A, {TTY_TYPE, TTY_TYPE, TTY_TYPE}, {3, 0, 0}, true, true, true},
        {"stdout to a file", PTY_A, FILE_X, PTY_A, {TTY_TYPE, PIPE_TYPE, TTY_TYPE}, {3, 3, 0}, false, true, false},
        {"stdout and stderr to one file", PTY_A, FILE_X, FILE_X, {TTY_TYPE, PIPE_TYPE, PIPE_TYPE}, {3, 3, 1},
         false, false, true},
        {"no terminal at all", PIPE_IN, FILE_X, FILE_Y, {PIPE_TYPE, PIPE_TYPE, PIPE_TYPE}, {3, 3, 3}, false, false,
         false},
        {"stderr on a second terminal", PTY_A, PTY_A, PTY_B, {TTY_TYPE, TTY_TYPE, TTY_TYPE}, {3, 0, 3}, true, false,
         false},
        {"stdin pipe, stdout and stderr one terminal", PIPE_IN, PTY_A, PTY_A, {PIPE_TYPE, TTY_TYPE, TTY_TYPE},
         {3, 3, 1}, false, false, true},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case gives new ptys and files, so attributes or sizes changed by one
        // case cannot reach the next.
        StdStreamsFixture f;
        f.Classify(c.in, c.out, c.err);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(gSession.channels[i].type, c.type[i]) << "stream " << i;
            EXPECT_EQ(gSession.channels[i].sameAs, c.sameAs[i]) << "stream " << i;
            if (c.type[i] == TTY_TYPE) {
                EXPECT_FALSE(gSession.channels[i].parentTtyName.empty());
            }
        }
        // Parent descriptors must be shared exactly where classification said so. For "stdout to a
        // file", stdin and stderr sit on PTY_A and share one descriptor, while stdout has its own.
        ASSERT_TRUE(CreateChannels());
        const int* p = gSession.parentFds;
        EXPECT_EQ(p[0] == p[1], c.inEqualsOut);
        EXPECT_EQ(p[0] == p[2], c.inEqualsErr);
        EXPECT_EQ(p[1] == p[2], c.outEqualsErr);
        for (int i = 0; i < 3; ++i) {
            // Every parent-side descriptor, whether a terminal or a pipe, must be non-blocking.
            EXPECT_EQ(fcntl(p[i], F_GETFL) & O_NONBLOCK, O_NONBLOCK) << "stream " << i;
            if (c.type[i] == TTY_TYPE) {
                EXPECT_TRUE(isatty(gSession.channels[i].slave));
                // A terminal stream's child name must be the slave path of that channel's own
                // master.
                EXPECT_EQ(gSession.channels[i].childTtyName, std::string(ptsname(gSession.channels[i].master)));
            }
        }
        CloseStdioChannels();
        // p points into gSession.parentFds, so this reads the values CloseStdioChannels left
        // behind.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], -1);
    }
}

// Two different files that happen to share an inode number count as one (only inodes are compared).
TEST(StreamClassificationTest, NonTerminalErrorSharesOutputOnlyWithEqualInode) {
    StdStreamsFixture f;
    // A dup shares the open file, and so the inode, while being a different descriptor number from
    // fileX.
    int dupX = dup(f.fileX);
    // Classify can run again on the same fixture; each call overwrites gSession.channels.
    f.Classify(PIPE_IN, FILE_X, FILE_X);
    EXPECT_EQ(gSession.channels[2].sameAs, SAME_AS_STDOUT);
    f.Classify(PIPE_IN, FILE_X, FILE_Y);
    EXPECT_EQ(gSession.channels[2].sameAs, OWN_CHANNEL);
    {
        // Done by hand because dupX is not one of the fixture's Source values.
        StdFdSwap s0(0, f.pipeIn.r), s1(1, f.fileX), s2(2, dupX);
        ClassifyStdStreams();
    }
    EXPECT_EQ(gSession.channels[2].sameAs, SAME_AS_STDOUT);
    close(dupX);
}

TEST(SessionContextTest, NoTerminalOnStdoutGivesDefaultSizeAndEmptyNames) {
    StdStreamsFixture f;
    f.Classify(PTY_A, FILE_X, PTY_A);
    // Preset to nonsense so the test proves SetUpSessionContext overwrites every field with the
    // 24x80, zero-pixel default.
    gSession.windowSize = {1, 2, 3, 4};
    {
        StdFdSwap s1(1, f.fileX);
        SetUpSessionContext();
    }
    EXPECT_EQ(gSession.windowSize.ws_row, 24);
    EXPECT_EQ(gSession.windowSize.ws_col, 80);
    EXPECT_EQ(gSession.windowSize.ws_xpixel, 0);
    EXPECT_TRUE(gSession.parentTtyName.empty());
    EXPECT_TRUE(gSession.loginRecordTtyName.empty());
    // The session id must be the calling process's own session.
    EXPECT_EQ(gSession.unixSessionId, getsid(0));
}

TEST(SessionContextTest, TerminalOnStdoutGivesItsSizeAndName) {
    StdStreamsFixture f;
    const struct winsize size = {33, 101, 0, 0};
    // The size is set on the slave before classification, so reading it back through stdout must
    // give 33 rows and 101 columns.
    ioctl(f.slaveA, TIOCSWINSZ, &size);
    f.Classify(PTY_A, PTY_A, PTY_A);
    {
        StdFdSwap s1(1, f.slaveA);
        SetUpSessionContext();
    }
    EXPECT_EQ(gSession.windowSize.ws_row, 33);
    EXPECT_EQ(gSession.windowSize.ws_col, 101);
    EXPECT_EQ(gSession.parentTtyName, std::string(ttyname(f.slaveA)));
    EXPECT_TRUE(gSession.loginRecordTtyName.empty());  // "cxsh.loginrecord" defaults to false
}

TEST(RawModeTest, AllTerminalsMakeZeroRawAndRestorePutsBackEveryAttribute) {
    StdStreamsFixture f;
    f.Classify(PTY_A, PTY_A, PTY_A);
    // No /dev/tty descriptor, and the target "bash" is not on the opener list, so only the stdin
    // terminal is changed.
    gSession.devTtyFd = -1;
    struct termios before;
    std::memset(&before, 0, sizeof before);  // the record has padding tcgetattr leaves alone
    tcgetattr(f.slaveA, &before);
    // A fresh pty starts canonical; without this, the raw-mode checks below would prove nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        StdFdSwap s0(0, f.slaveA);
        MakeUserTerminalRaw("bash");
    }
    struct termios raw;
    tcgetattr(f.slaveA, &raw);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_FALSE(raw.c_oflag & OPOST);
    bool matched;
    {
        StdFdSwap s0(0, f.slaveA);
        matched = RestoreUserTerminal();
    }
    EXPECT_TRUE(matched);
    struct termios after;
    std::memset(&after, 0, sizeof after);
    tcgetattr(f.slaveA, &after);
    // A byte-wise compare of the whole record is sound only because both copies were zeroed before
    // tcgetattr.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
}

TEST(RawModeTest, OpenerListDecidesWhetherDevTtyIsWanted) {
    const struct {
        const char* target;
        bool opener;
    } cases[] = {{"sudo", true}, {"ssh", true}, {"rkdo", true}, {"bash", false}, {"sudoedit", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        StdStreamsFixture f;
        f.Classify(PIPE_IN, PTY_A, PTY_A);
        gSession.devTtyFd = -1;
        // Starts as the opposite of the expected value, so the child's report shows
        // MakeUserTerminalRaw set the flag.
        gSession.devTtyOpener = !c.opener;
        // In a new session without a controlling terminal "/dev/tty" cannot be opened: the flag
        // still follows the list and the descriptor stays -1.
        const pid_t pid = fork();
        // setsid acts only in the child, so the test process keeps its own session and terminal.
        if (pid == 0) {
            setsid();
            MakeUserTerminalRaw(c.target);
            // Bit 1 reports the opener flag and bit 2 a descriptor still at -1; sudo is expected
            // to exit 3 and bash 2. _exit skips the test framework's exit handlers in the child.
            _exit((gSession.devTtyOpener ? 1 : 0) | (gSession.devTtyFd == -1 ? 2 : 0));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) & 1, c.opener ? 1 : 0);
        EXPECT_EQ(WEXITSTATUS(status) & 2, 2);
    }
}

TEST(CopyTerminalAttributesTest, AbsentRecordOrSizeDoesNothing) {
    StdStreamsFixture f;
    struct termios t;
    tcgetattr(f.slaveA, &t);
    const struct winsize size = {40, 90, 0, 0};
    // A null record or a null size makes the call return 1 and apply nothing, as the unchanged row
    // count below shows.
    EXPECT_EQ(CopyTerminalAttributes(f.slaveA, nullptr, &size), 1);
    EXPECT_EQ(CopyTerminalAttributes(f.slaveA, &t, nullptr), 1);
    struct winsize now = {};
    ioctl(f.slaveA, TIOCGWINSZ, &now);
    EXPECT_NE(now.ws_row, 40);
    // ECHO is cleared so that the full call's copying of attributes is visible afterwards.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    EXPECT_EQ(CopyTerminalAttributes(f.slaveA, &t, &size), 0);
    ioctl(f.slaveA, TIOCGWINSZ, &now);
    EXPECT_EQ(now.ws_row, 40);
    struct termios set;
    tcgetattr(f.slaveA, &set);
    EXPECT_FALSE(set.c_lflag & ECHO);
}

}  // namespace
