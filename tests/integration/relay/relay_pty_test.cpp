// The relay on real pseudo-terminals: the harness runs a real shell script as the child while the
// test plays the user at the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_driver.h"

namespace {

struct AuditRecord {
    char kind;
    long stream;
    long length;
    long long ns;
    std::string data;
};

std::vector<AuditRecord> ReadAudit(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<AuditRecord> records;
    size_t pos = 0;
    while (pos < all.size()) {
        const size_t eol = all.find('\n', pos);
        if (eol == std::string::npos) break;
        AuditRecord r{};
        std::istringstream head(all.substr(pos, eol - pos));
        head >> r.kind >> r.stream >> r.length >> r.ns;
        pos = eol + 1;
        if (r.kind == 'S' && r.stream != 5) {
            r.data = all.substr(pos, static_cast<size_t>(r.length));
            pos += static_cast<size_t>(r.length) + 1;
        }
        records.push_back(r);
    }
    return records;
}

std::string Stream(const std::vector<AuditRecord>& records, long stream) {
    std::string all;
    for (const AuditRecord& r : records)
        if (r.kind == 'S' && r.stream == stream) all += r.data;
    return all;
}

// Output audited after the banner (which ends with its own "\r\n" record).
std::string OutputAfterBanner(const std::vector<AuditRecord>& records) {
    std::string all;
    bool bannerDone = false;
    for (const AuditRecord& r : records) {
        if (r.kind != 'S' || r.stream != 1) continue;
        if (bannerDone) all += r.data;
        if (r.data == "\r\n") bannerDone = true;
    }
    return all;
}

const AuditRecord* Find(const std::vector<AuditRecord>& records, char kind, long stream = -1) {
    for (const AuditRecord& r : records)
        if (r.kind == kind && (stream < 0 || r.stream == stream)) return &r;
    return nullptr;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RelayPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/relay_ptyXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        audit_ = dir_ + "/audit";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The harness started as "-zcxsh" running /bin/sh -c script.
    zcxtest::PtyOptions Options(const std::string& script) {
        zcxtest::PtyOptions o;
        o.argv = {RELAY_HARNESS, "-zcxsh", "/bin/sh", "-c", script};
        o.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm"}, {"RELAY_AUDIT", audit_}, {"MARK", dir_ + "/mark"}};
        return o;
    }
    std::vector<AuditRecord> Audit() { return ReadAudit(audit_); }

    std::string dir_, audit_;
};

// All three streams on one terminal: one pair, only 0 to 2 open in the shell, the slave is its
// controlling terminal, the user's terminal raw meanwhile and restored byte for byte.
TEST_F(RelayPtyTest, OneTerminalGivesOnePairControllingTerminalAndRawModeRestored) {
    // The descriptors the shell holds are listed by a program it runs without redirections.
    zcxtest::PtyOptions o = Options(
        "python3 -c \"import os\nfds=[]\nfor fd in range(100):\n  try:\n    os.fstat(fd); fds.append(fd)\n"
        "  except OSError: pass\nprint('FDS', fds)\"; "
        "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; "
        ": </dev/tty && echo CTTY-OK; echo READY; read x; exit 3");
    zcxtest::PtySession s(o);
    // Taken before the program started: it may make the terminal raw at any moment.
    const struct termios before = s.InitialAttributes();
    ASSERT_TRUE(s.WaitFor("READY", 5000)) << s.Output();
    const struct termios during = s.SlaveAttributes();
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    s.Type("x\r");
    EXPECT_EQ(s.WaitExit(5000), 3);
    const struct termios after = s.SlaveAttributes();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);

    const std::string out = s.Output();
    EXPECT_NE(out.find("FDS [0, 1, 2]\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CTTY-OK"), std::string::npos) << out;
    // The three links name one child terminal, which is not the user's.
    std::istringstream lines(out.substr(out.find("/dev/pts/")));
    std::string l0, l1, l2;
    std::getline(lines, l0);
    std::getline(lines, l1);
    std::getline(lines, l2);
    EXPECT_EQ(l0, l1);
    EXPECT_EQ(l0, l2);
    EXPECT_NE(l0.substr(0, l0.find('\r')), s.SlaveName());

    const auto audit = Audit();
    const AuditRecord* restore = Find(audit, 'R');
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->stream, 1);
    EXPECT_EQ(Find(audit, 'X')->stream, 3);
}

// The child waits for the continue byte: BE_PGID, BE_WINSIZE and the banner all reach the
// backend, in that order, before the shell starts, even when the first send is slow.
TEST_F(RelayPtyTest, ChildStartsOnlyAfterPgidWinsizeAndBanner) {
    zcxtest::PtyOptions o = Options("date +%s%N > \"$MARK\"; echo started");
    o.env["RELAY_SLOW_PGID"] = "400";
    o.rows = 30;
    o.cols = 100;
    zcxtest::PtySession s(o);
    ASSERT_EQ(s.WaitExit(8000), 0);
    const auto audit = Audit();
    ASSERT_GE(audit.size(), 5u);
    EXPECT_EQ(audit[0].stream, 5);
    EXPECT_EQ(audit[0].length, s.Pid() == 0 ? 0 : audit[0].length);
    EXPECT_GT(audit[0].length, 0);
    EXPECT_EQ(audit[1].stream, 4);
    const unsigned short ws[4] = {30, 100, 0, 0};
    EXPECT_EQ(audit[1].data, std::string(reinterpret_cast<const char*>(ws), 8));
    EXPECT_EQ(audit[2].data, "-/bin/sh -c date +%s%N > \"$MARK\"; echo started ");
    EXPECT_EQ(audit[3].kind, 'F');
    EXPECT_EQ(audit[4].data, "\r\n");
    const long long started = atoll(ReadFile(dir_ + "/mark").c_str());
    EXPECT_GT(started, audit[4].ns);
    EXPECT_NE(Stream(audit, 1).find("started"), std::string::npos);
}

struct RedirectCase {
    const char* name;
    bool stdinPipe;
    bool stdoutFile;
    const char* stderrFile;  // "", "&1" or "err"
    // Expected kinds of the shell's descriptors 0, 1, 2 ('t' terminal, 'p' pipe) and sharing.
    const char* kinds;
    bool sameZeroTwo, sameOneTwo;
};

// How redirections of the user's streams turn into channels for the shell.
TEST_F(RelayPtyTest, RedirectedStreamsGetPipesAndSharedChannels) {
    const RedirectCase cases[] = {
        {"stdout to a file", false, true, "", "tpt", true, false},
        {"stdout and stderr to one file", false, true, "&1", "tpp", false, true},
        {"no terminal at all", true, true, "err", "ppp", false, false},
    };
    for (const RedirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_ + "/out", err = dir_ + "/err";
        unlink(out.c_str());
        unlink(err.c_str());
        unlink(audit_.c_str());
        zcxtest::PtyOptions o = Options(
            "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > \"$MARK\"; echo done");
        o.stdinFromPipe = c.stdinPipe;
        if (c.stdoutFile) o.stdoutFile = out;
        o.stderrFile = std::string(c.stderrFile) == "err" ? err : c.stderrFile;
        zcxtest::PtySession s(o);
        if (c.stdinPipe) s.CloseStdinPipe();
        ASSERT_EQ(s.WaitExit(8000), 0);
        std::istringstream links(ReadFile(dir_ + "/mark"));
        std::string l[3];
        for (std::string& x : l) std::getline(links, x);
        for (int i = 0; i < 3; ++i) {
            const bool isPipe = l[i].rfind("pipe:", 0) == 0;
            EXPECT_EQ(isPipe ? 'p' : 't', c.kinds[i]) << i << ": " << l[i];
        }
        EXPECT_EQ(l[0] == l[2], c.sameZeroTwo);
        EXPECT_EQ(l[1] == l[2], c.sameOneTwo);
        EXPECT_EQ(ReadFile(out), "done\n");
        const auto audit = Audit();
        ASSERT_GE(audit.size(), 2u);
        if (std::string(c.kinds) == "ppp") {
            const unsigned short ws[4] = {24, 80, 0, 0};
            EXPECT_EQ(audit[1].data, std::string(reinterpret_cast<const char*>(ws), 8));
        }
        EXPECT_EQ(s.SlaveAttributes().c_lflag & ICANON, static_cast<tcflag_t>(ICANON));  // never raw
    }
}

// A /dev/tty opener with standard input from a pipe: "/dev/tty" is made raw (output processing
// off, as standard output is a terminal) and restored afterwards; keys typed there reach the child.
TEST_F(RelayPtyTest, DevTtyOpenerWithPipedInputMakesDevTtyRawAndRestoresIt) {
    zcxtest::PtyOptions o = Options("echo READY; read x </dev/tty; echo \"got $x\"");
    o.argv[1] = "sudo";
    o.stdinFromPipe = true;
    zcxtest::PtySession s(o);
    // Taken before the program started: it may make the terminal raw at any moment.
    const struct termios before = s.InitialAttributes();
    ASSERT_TRUE(s.WaitFor("READY", 5000)) << s.Output();
    const struct termios during = s.SlaveAttributes();
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_oflag & OPOST);
    s.Type("pw\r");
    ASSERT_TRUE(s.WaitFor("got pw", 5000)) << s.Output();
    s.CloseStdinPipe();
    EXPECT_EQ(s.WaitExit(5000), 0);
    const struct termios after = s.SlaveAttributes();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
    EXPECT_EQ(Find(Audit(), 'R')->stream, 1);
}

// With a 200 ms input delay, "ls\r" typed in one chunk: "ls" reaches the shell at once, the
// carriage return more than 200 ms later; the audit has all three bytes once.
TEST_F(RelayPtyTest, StdinFlushDelayHoldsTheCarriageReturn) {
    zcxtest::PtyOptions o = Options(
        "exec python3 -c 'import os, time, tty\n"
        "tty.setraw(0); os.write(1, b\"READY\\r\\n\")\n"
        "a = os.read(0, 2); t1 = time.time(); b = os.read(0, 1); t2 = time.time()\n"
        "open(os.environ[\"MARK\"], \"w\").write(\"%s %d %d\" % (a.decode(), b[0], (t2 - t1) * 1000))'");
    o.env["RELAY_STDIN_DELAY"] = "200";
    zcxtest::PtySession s(o);
    ASSERT_TRUE(s.WaitFor("READY", 5000)) << s.Output();
    s.Type("ls\r");
    ASSERT_EQ(s.WaitExit(8000), 0);
    std::istringstream result(ReadFile(dir_ + "/mark"));
    std::string letters;
    int cr = 0;
    long gapMs = 0;
    result >> letters >> cr >> gapMs;
    EXPECT_EQ(letters, "ls");
    EXPECT_EQ(cr, 13);
    EXPECT_GT(gapMs, 150);  // measured by the reader, from the letters to the carriage return
    EXPECT_EQ(Stream(Audit(), 2), "ls\r");
}

// With an output delay, output that starts with CR LF and has more: CR LF at once, the rest
// after the delay.
TEST_F(RelayPtyTest, StdoutFlushDelayHoldsWhatFollowsLeadingCrLf) {
    zcxtest::PtyOptions o = Options("stty -opost; sleep 0.3; printf '\\r\\nrest-of-it'; sleep 1");
    o.env["RELAY_STDOUT_DELAY"] = "300";
    zcxtest::PtySession s(o);
    ASSERT_TRUE(s.WaitFor("\r\n", 5000));
    const long crlfAt = s.ElapsedMs();
    ASSERT_TRUE(s.WaitFor("rest-of-it", 5000));
    EXPECT_GE(s.ElapsedMs() - crlfAt, 250);
    EXPECT_EQ(s.WaitExit(5000), 0);
    EXPECT_EQ(OutputAfterBanner(Audit()), "\r\nrest-of-it");
}

// A terminal that is not read while the shell prints its last lines and exits: everything
// arrives, in order, and the audit copy holds it once.
TEST_F(RelayPtyTest, FullTerminalLosesNothingWhenTheShellExits) {
    zcxtest::PtyOptions o = Options("i=0; while [ $i -lt 6000 ]; do echo \"line $i\"; i=$((i+1)); done; exit 4");
    zcxtest::PtySession s(o);
    usleep(1500 * 1000);  // nobody reads: the terminal fills up
    s.SetSlowReading(512, 1);
    EXPECT_EQ(s.WaitExit(30000), 4);
    std::string expected;
    for (int i = 0; i < 6000; ++i) expected += "line " + std::to_string(i) + "\r\n";
    // Compared as truth values: a failure must not print megabytes.
    EXPECT_EQ(s.Output().size(), expected.size());
    EXPECT_TRUE(s.Output() == expected);
    const std::string audited = OutputAfterBanner(Audit());
    EXPECT_EQ(audited.size(), expected.size());
    EXPECT_TRUE(audited == expected);
}

TEST_F(RelayPtyTest, WindowChangeResizesTheShellsTerminalAndIsSent) {
    zcxtest::PtyOptions o = Options("echo READY; sleep 1; stty size");
    zcxtest::PtySession s(o);
    ASSERT_TRUE(s.WaitFor("READY", 5000));
    s.Resize(50, 132);
    ASSERT_TRUE(s.WaitFor("50 132", 5000)) << s.Output();
    EXPECT_EQ(s.WaitExit(5000), 0);
    const auto audit = Audit();
    const unsigned short ws[4] = {50, 132, 0, 0};
    int sizes = 0;
    for (const AuditRecord& r : audit)
        if (r.kind == 'S' && r.stream == 4 && r.data == std::string(reinterpret_cast<const char*>(ws), 8)) ++sizes;
    EXPECT_EQ(sizes, 1);
}

// With standard output in a file the user's terminal stays cooked: Ctrl-C signals the relay,
// which gives the shell the interrupt byte.
TEST_F(RelayPtyTest, InterruptWithTerminalNotRawReachesTheShell) {
    zcxtest::PtyOptions o = Options("trap 'echo GOT-INT >&2; exit 4' INT; echo READY >&2; sleep 5 & wait");
    o.stdoutFile = dir_ + "/out";
    zcxtest::PtySession s(o);
    ASSERT_TRUE(s.WaitFor("READY", 5000));
    s.Type("\x03");
    ASSERT_TRUE(s.WaitFor("GOT-INT", 5000)) << s.Output();
    EXPECT_EQ(s.WaitExit(5000), 4);
}

struct ExitCase {
    const char* name;
    std::string script;
    bool sigterm;
    int expect;
};

// The session's exit status is the shell's; a shell killed by a signal gives 0; SIGTERM to the
// relay ends the loop and the status is still the shell's once reaped.
TEST_F(RelayPtyTest, ExitStatusFollowsTheShell) {
    const ExitCase cases[] = {
        {"exit 0", "exit 0", false, 0},
        {"exit 42", "exit 42", false, 42},
        {"killed", "kill -9 $$", false, 0},
        {"sigterm to the relay", "trap 'exit 6' HUP; echo READY; sleep 10 & wait", true, 6},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(audit_.c_str());
        zcxtest::PtySession s(Options(c.script));
        if (c.sigterm) {
            ASSERT_TRUE(s.WaitFor("READY", 5000));
            kill(s.Pid(), SIGTERM);
        }
        EXPECT_EQ(s.WaitExit(8000), c.expect) << s.Output();
    }
}

// The user's line goes away (all streams on one terminal): the loop ends and the session ends.
// Closing the terminal's master makes a read on the user's side fail (EIO) until the kernel has
// finished hanging the terminal up, after which it reads end of file; a loop that meets the
// failure first ends with 1, one that meets the end of file or the reaped shell first with 0.
// Which comes first depends on the scheduler.
TEST_F(RelayPtyTest, HangupOfTheUsersTerminalEndsTheSession) {
    zcxtest::PtySession s(Options("echo READY; sleep 20"));
    ASSERT_TRUE(s.WaitFor("READY", 5000));
    s.Hangup();
    EXPECT_EQ(s.WaitExit(8000), 0);
    const auto audit = Audit();
    const AuditRecord* loop = Find(audit, 'L');
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->stream == 0 || loop->stream == 1) << loop->stream;
}

}  // namespace
