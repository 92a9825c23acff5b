// Audited sessions through the installed zcxsh on a pseudo-terminal as the test user, recorded by
// cxd-dev at "/var/zandrelcx/audit": what the daemon receives, what the user sees while the daemon
// refuses or disappears, and what the session's log says about it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "hex_text.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "pty_driver.h"
#include "read_file.h"
#include "sandbox.h"
#include "syslog_text.h"

namespace {

// Each wait for terminal output, exit or frame data is bounded by this many milliseconds.
constexpr int kWaitMs = 10000;

// The leading and trailing "\r\n" matter: OpenSpoolFull trims them to match the text before raw
// mode, and Occurrences counts this whole text to count banners.
const char kSpoolText[] =
    "\r\nThe terminal session requires auditing and cannot continue because Corvix run out of the disk space for "
    "spooling audit data. You can type 'q' to log out or 'r' to try to resume this session after freeing some "
    "disk space. If resuming the session fails, contact the administrator to free some disk space, then try "
    "again.\r\n";
const char kResume[] = "This session is trying to resume.\r\n";
const char kConfirm[] = "Confirm to terminate this session? [y/n]\r\n";
const char kTerminating[] = "This session is terminating.\r\n";
// Only a fragment of the message is matched, so the same text is found however the line starts.
const char kDaemonStopped[] = "the auditing service was stopped unexpectedly and could not be automatically started.";

// A captured frame read with the codec, as far as these tests look.
struct Frame {
    // Set from the capture, so frames of ids not decoded below are kept with only their id.
    uint32_t id = 0;
    // Stays -1 except in id 51 frames, where the tests take 0 as output and 1 as input.
    int32_t stream = -1;
    std::string data;
    uint64_t sequence = 0;
    std::vector<uint8_t> guid, token;
    std::string tty;
    // Holds the four ints of an id 61 frame, the two ints of an id 43 frame, or the single int of
    // an id 65 frame.
    std::vector<int32_t> ints;
};

std::vector<Frame> DecodeFrames(const std::vector<CapturedFrame>& captured) {
    std::vector<Frame> frames;
    for (const CapturedFrame& c : captured) {
        int code = 0;
        // Parsed with copying, so the captured body stays owned by the capture; a body that does
        // not parse is skipped, not kept as an empty frame.
        Lrpc2Message* msg = Lrpc2MsgParse(const_cast<uint8_t*>(c.body.data()), c.body.size(), true,
                                          Lrpc2GetMessageTable(), 0, &code);
        if (msg == nullptr) continue;
        Frame f;
        f.id = c.id;
        // A blob the codec could not read comes back empty rather than as a null range.
        auto blob = [&] {
            uint8_t* data = nullptr;
            uint32_t length = 0;
            Lrpc2MsgGetBlob(msg, &data, &length);
            std::vector<uint8_t> out(data, data + (data != nullptr ? length : 0));
            Lrpc2MsgFreeBlob(data, length, false);
            return out;
        };
        auto int32 = [&] {
            int32_t value = 0;
            Lrpc2MsgGetInt32(msg, &value);
            return value;
        };
        // Two 32-bit reads, high half first: high 1 and low 2 give 0x100000002.
        auto uint64 = [&] {
            uint32_t high = 0, low = 0;
            Lrpc2MsgGetUInt32(msg, &high);
            Lrpc2MsgGetUInt32(msg, &low);
            return static_cast<uint64_t>(high) << 32 | low;
        };
        // The reads follow each frame's field order exactly; reading one field out of place would
        // shift every later field.
        if (c.id == 51) {
            f.stream = int32();
            const std::vector<uint8_t> data = blob();
            f.data.assign(data.begin(), data.end());
            f.sequence = uint64();
        } else if (c.id == 61) {
            for (int i = 0; i < 4; ++i) f.ints.push_back(int32());
            f.sequence = uint64();
        } else if (c.id == 43) {
            f.guid = blob();
            char* text = nullptr;
            Lrpc2MsgGetString(msg, &text);
            f.tty = text != nullptr ? text : "";
            Lrpc2MsgFreeString(text, false);
            f.ints.push_back(int32());
            f.token = blob();
            f.ints.push_back(int32());
        } else if (c.id == 65) {
            f.ints.push_back(int32());
        }
        Lrpc2MsgFree(msg);
        frames.push_back(std::move(f));
    }
    return frames;
}

// The GUID bytes as the session id text in GUID order (first three groups little-endian).
std::string GuidText(const std::vector<uint8_t>& g) {
    if (g.size() != 16) return "";
    char text[37];
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[3], g[2],
             g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// The search resumes one past each hit, so overlapping hits count: "aa" occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

class AuditedSession : public zcxtest::SandboxTest {
protected:
    // A skipped sandbox gets nothing else set up, and its test body is expected to return early
    // through the base class.
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/bash");
        // Syslog is captured so that Log and WaitForSyslog can see the session's messages.
        box->ListenSyslog();
        terminals_ = std::make_unique<zcxtest::PrivateTerminals>();
        const zcxtest::TestUser& user = box->DefaultUser();
        // A fixed prompt lets the tests wait for "PROMPT> " instead of a host-dependent one.
        box->WriteFile(user.home + "/.bash_profile", "PS1='PROMPT> '\n", 0644, user.uid, user.gid);
        daemon_.SetSocketPath(zcxtest::kDaemonSocket);
    }
    void TearDown() override {
        // The daemon goes first, then the terminals, then the sandbox they live in.
        daemon_.Stop();
        terminals_.reset();
        zcxtest::SandboxTest::TearDown();
    }
    std::string Answers() const {
        // The answers the daemon is started with; every start uses the same ones.
        return zcxtest::PasswdAnswer(box->DefaultUser(), "/bin/bash") + "auditlevel * 2\nrunlevel 3\n";
    }
    // Configuration of an audit-required test user, plus `extra`.
    void Configure(const std::string& extra = "", const std::string& level = "audit_required") {
        // The user line becomes "<user>:<level>", for example
        // "zcxtest:audit_if_possible,operator:audit_if_possible" when a second user is given in
        // `level`.
        box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\nnss.user.override.userlist=" +
                         box->DefaultUser().name + ":" + level + "\n" + extra);
    }
    bool StartDaemon(const std::vector<std::string>& options = {}) { return daemon_.Start(options, Answers()); }
    zcxtest::PtyOptions Login(const std::vector<std::string>& argv) {
        return zcxtest::InstalledShellOnTerminal(box->DefaultUser(), argv);
    }
    std::string Log() { return zcxtest::SyslogText(*box, 200); }
    // Waits until the daemon has received a data frame holding `piece`.
    bool WaitForFrameData(const std::string& piece, int timeoutMs) {
        // Polls every 20 ms, decoding all captured frames again on each pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Frame& frame : SessionFrames()) {
                if (frame.data.find(piece) != std::string::npos) return true;
            }
            usleep(20 * 1000);
        }
        return false;
    }
    // Frames from the session start on (the preferred-shell queries come before it).
    std::vector<Frame> SessionFrames() {
        std::vector<Frame> all = DecodeFrames(daemon_.Frames());
        size_t start = 0;
        while (start < all.size() && all[start].id != 201) ++start;
        return std::vector<Frame>(all.begin() + static_cast<long>(start), all.end());
    }
    // The session record's start line token and GUID text (the record file's name).
    void SessionRecord(std::string* guidText, std::string* token) {
        const std::vector<std::string> files = daemon_.SessionFiles();
        // These assertions end only this helper, so after a failure the outputs stay as the caller
        // left them.
        ASSERT_EQ(files.size(), 1u);
        *guidText = std::filesystem::path(files[0]).filename().string();
        const std::string record = zcxtest::ReadFile(files[0]);
        const size_t at = record.find("token=");
        ASSERT_NE(at, std::string::npos);
        *token = record.substr(at + 6, 32);
    }

    CxdDevRunner daemon_;
    std::unique_ptr<zcxtest::PrivateTerminals> terminals_;
};

TEST_F(AuditedSession, FullLoginIsRecordedInOrder) {
    Configure();
    ASSERT_TRUE(StartDaemon());
    zcxtest::PtySession s(Login({"-zcxsh"}));
    ASSERT_TRUE(s.WaitFor("PROMPT> ", kWaitMs)) << s.Output();
    s.Type("echo \"A=$CX_AUDIT I=$CX_SESSION_ID S=$SHELL\"\r");
    ASSERT_TRUE(s.WaitFor("A=1 I=", kWaitMs)) << s.Output();
    // Searching from the echoed result skips the earlier prompt, so this waits for the prompt
    // after the command.
    ASSERT_TRUE(s.WaitFor("PROMPT> ", kWaitMs, s.Output().find("A=1 I="))) << s.Output();
    s.Resize(30, 100);
    // Gives the resize time to reach the daemon as a frame before the session ends.
    usleep(300 * 1000);
    s.Type("exit 3\r");
    EXPECT_EQ(s.WaitExit(kWaitMs), 3) << s.Output();

    std::string guidText, token;
    SessionRecord(&guidText, &token);
    EXPECT_NE(s.Output().find("A=1 I=" + guidText + " S=/bin/bash\r\n"), std::string::npos) << s.Output();

    const std::vector<Frame> frames = SessionFrames();
    ASSERT_GE(frames.size(), 7u);
    EXPECT_EQ(frames[0].id, 201u);
    EXPECT_EQ(frames[1].id, 65u);
    EXPECT_EQ(frames[2].id, 61u);
    // The first window frame carries the start size, 80 by 24.
    EXPECT_EQ(frames[2].ints, (std::vector<int32_t>{80, 24, 0, 0}));
    EXPECT_EQ(frames[3].id, 51u);
    EXPECT_EQ(frames[3].stream, 0);
    EXPECT_EQ(frames[3].data, "-/bin/bash ");
    EXPECT_EQ(frames[4].id, 51u);
    EXPECT_EQ(frames[4].data, "\r\n");
    EXPECT_EQ(frames.back().id, 70u);

    uint64_t expected = 1;
    std::string input, output;
    bool resized = false;
    for (const Frame& f : frames) {
        // Data and window frames share one sequence that starts at 1 and rises by one across both
        // kinds.
        if (f.id == 51 || f.id == 61) {
            EXPECT_EQ(f.sequence, expected++) << "frame id " << f.id;
        }
        if (f.id == 51 && f.stream == 1) input += f.data;
        if (f.id == 51 && f.stream == 0) output += f.data;
        // The resize to 30 by 100 shows up with the 100 first: {100, 30, 0, 0}.
        if (f.id == 61 && f.ints == std::vector<int32_t>{100, 30, 0, 0}) resized = true;
    }
    EXPECT_NE(input.find("echo \"A=$CX_AUDIT I=$CX_SESSION_ID S=$SHELL\"\r"), std::string::npos) << input;
    EXPECT_NE(input.find("exit 3\r"), std::string::npos) << input;
    EXPECT_NE(output.find("A=1 I=" + guidText), std::string::npos) << output;
    EXPECT_TRUE(resized);
}

TEST_F(AuditedSession, SpoolFullHoldsTheUserUntilResumeOrQuit) {
    Configure();
    // With this --status option the daemon's replies make the shell show the spool banner; the run
    // below expects it exactly three times.
    ASSERT_TRUE(StartDaemon({"--status", "1:3:51"}));
    zcxtest::PtySession s(Login({"-zcxsh", "-c", "echo SHELL-RAN"}));
    ASSERT_TRUE(s.WaitFor(kSpoolText, kWaitMs)) << s.Output();
    s.Type("r");
    ASSERT_TRUE(s.WaitFor(kResume, kWaitMs)) << s.Output();
    // Each later wait starts at the previous marker, so every step needs a fresh banner or prompt
    // after it.
    const size_t second = s.Output().find(kResume);
    ASSERT_TRUE(s.WaitFor(kSpoolText, kWaitMs, second)) << s.Output();
    s.Type("q");
    ASSERT_TRUE(s.WaitFor(kConfirm, kWaitMs, second)) << s.Output();
    s.Type("n");
    // One past the first confirm prompt, so the next wait needs a banner that came after the "n"
    // answer.
    const size_t third = s.Output().find(kConfirm) + 1;
    ASSERT_TRUE(s.WaitFor(kSpoolText, kWaitMs, third)) << s.Output();
    s.Type("q");
    ASSERT_TRUE(s.WaitFor(kConfirm, kWaitMs, third)) << s.Output();
    s.Type("y");
    ASSERT_TRUE(s.WaitFor(kTerminating, kWaitMs)) << s.Output();
    EXPECT_EQ(s.WaitExit(kWaitMs), 0) << s.Output();
    EXPECT_EQ(Occurrences(s.Output(), kSpoolText), 3u);
    // The held session never ran the command.
    EXPECT_EQ(s.Output().find("SHELL-RAN"), std::string::npos);

    // The banner was sent three times, the second about a second after the first.
    const std::string record = zcxtest::ReadFile(daemon_.SessionFiles().at(0));
    std::vector<double> times;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("kind=data") != std::string::npos && line.find("status=1") != std::string::npos)
            times.push_back(std::stod(line.substr(2)));
    }
    ASSERT_EQ(times.size(), 3u) << record;
    // The second banner came at least 0.9 s after the first.
    EXPECT_GE(times[1] - times[0], 0.9);
    const std::string log = Log();
    EXPECT_NE(log.find("User chose to quit the session when waiting to handle cxd reply."), std::string::npos);
}

TEST_F(AuditedSession, SpoolFullDoesNotHoldAUserWhoseAuditIsNotRequired) {
    // Neither the user nor the sudo user is audit-required, so the refusal must not hold the
    // session.
    Configure("cxsh.check.sudouser=true\n", "audit_if_possible,operator:audit_if_possible");
    ASSERT_TRUE(StartDaemon({"--status", "1:1:51"}));
    zcxtest::PtyOptions options = Login({"-zcxsh", "-c", "echo SHELL-RAN; exit 6"});
    options.env["SUDO_USER"] = "operator";
    zcxtest::PtySession s(options);
    EXPECT_EQ(s.WaitExit(kWaitMs), 6) << s.Output();
    EXPECT_NE(s.Output().find("SHELL-RAN"), std::string::npos) << s.Output();
    EXPECT_EQ(s.Output().find("requires auditing"), std::string::npos) << s.Output();
    const std::string record = zcxtest::ReadFile(daemon_.SessionFiles().at(0));
    // The command line was recorded once even though the daemon refused.
    EXPECT_EQ(Occurrences(record, "data=\"-/bin/bash -c echo SHELL-RAN; exit 6 \""), 1u) << record;
    EXPECT_NE(Log().find(
                  "No Need To Hang. Because the audit level of user zcxtest and operator are not \"audit required\"."),
              std::string::npos);
}

struct OpenSpoolCase {
    const char* name;
    bool alwaysAllowed;
};

class OpenSpoolFull : public AuditedSession, public ::testing::WithParamInterface<OpenSpoolCase> {};

TEST_P(OpenSpoolFull, AlwaysAllowedDropsOutOthersAreAsked) {
    Configure(GetParam().alwaysAllowed ? "cxsh.user.alwaysallowed.list=root,zcxtest\n" : "");
    // Here the daemon's refusal comes at session start, before the shell puts the terminal in raw
    // mode.
    ASSERT_TRUE(StartDaemon({"--status", "1:1:201"}));
    zcxtest::PtySession s(Login({"-zcxsh", "-c", "echo AUDIT=$CX_AUDIT; exit 9"}));
    if (GetParam().alwaysAllowed) {
        EXPECT_EQ(s.WaitExit(kWaitMs), 9) << s.Output();
        EXPECT_NE(s.Output().find("AUDIT=5"), std::string::npos) << s.Output();
        EXPECT_EQ(s.Output().find("requires auditing"), std::string::npos) << s.Output();
        return;
    }
    // Before raw mode the terminal turns each line feed into carriage return and line feed.
    const std::string cooked = std::string(kSpoolText).substr(2, std::strlen(kSpoolText) - 4);
    ASSERT_TRUE(s.WaitFor(cooked, kWaitMs)) << s.Output();
    // In cooked mode an answer only arrives with its line feed.
    s.Type("q\n");
    ASSERT_TRUE(s.WaitFor("Confirm to terminate this session? [y/n]\r\r\n", kWaitMs)) << s.Output();
    s.Type("y\n");
    EXPECT_EQ(s.WaitExit(kWaitMs), 0) << s.Output();
    EXPECT_NE(s.Output().find("This session is terminating.\r\r\n"), std::string::npos) << s.Output();
    // The shell never ran, so its echo never appeared.
    EXPECT_EQ(s.Output().find("AUDIT="), std::string::npos) << s.Output();
}

INSTANTIATE_TEST_SUITE_P(Users, OpenSpoolFull,
                         ::testing::Values(OpenSpoolCase{"AlwaysAllowed", true}, OpenSpoolCase{"Audited", false}),
                         [](const ::testing::TestParamInfo<OpenSpoolCase>& info) { return std::string(info.param.name); });

TEST_F(AuditedSession, RestartedDaemonGetsTheSessionResumedAndTheRestInOrder) {
    Configure();
    ASSERT_TRUE(StartDaemon());
    zcxtest::PtySession s(Login({"-zcxsh", "-c", "echo READY; read x; echo AFTER $x; exit 4"}));
    ASSERT_TRUE(s.WaitFor("READY", kWaitMs)) << s.Output();
    usleep(300 * 1000);
    std::string guidText, token;
    SessionRecord(&guidText, &token);
    daemon_.Stop();
    s.Type("one\r");
    ASSERT_TRUE(s.WaitFor(kDaemonStopped, kWaitMs)) << s.Output();
    s.Type("r");
    // One past the first message, so a second one must follow the "r" while the daemon is still
    // down.
    const size_t first = s.Output().find(kDaemonStopped) + 1;
    ASSERT_TRUE(s.WaitFor(kDaemonStopped, kWaitMs, first)) << s.Output();
    ASSERT_TRUE(StartDaemon());
    s.Type("r");
    ASSERT_TRUE(s.WaitFor("AFTER one", kWaitMs)) << s.Output();
    EXPECT_EQ(s.WaitExit(kWaitMs), 4) << s.Output();

    // All frames are decoded, not SessionFrames: the restarted daemon's capture starts with the
    // resume frame and has no id 201 frame.
    const std::vector<Frame> frames = DecodeFrames(daemon_.Frames());
    ASSERT_GE(frames.size(), 3u);
    const Frame& resume = frames[0];
    EXPECT_EQ(resume.id, 43u);
    EXPECT_EQ(GuidText(resume.guid), guidText);
    EXPECT_EQ(resume.tty, s.SlaveName());
    // Both ints of the resume frame are the session's process id.
    EXPECT_EQ(resume.ints, (std::vector<int32_t>{s.Pid(), s.Pid()}));
    EXPECT_EQ(zcxtest::Hex(resume.token), token);
    EXPECT_EQ(frames.back().id, 70u);

    std::string input, output;
    uint64_t last = 0;
    for (const Frame& f : frames) {
        if (f.id != 51 && f.id != 61) continue;
        // The first sequence is the one carried on from the old daemon, so only the steps after it
        // are checked.
        if (last != 0) {
            EXPECT_EQ(f.sequence, last + 1);
        }
        last = f.sequence;
        (f.stream == 1 ? input : output) += f.data;
    }
    // The "r" answers given while held are not recorded as input; only the typed line is.
    EXPECT_EQ(input, "one\r");
    EXPECT_NE(output.find("AFTER one"), std::string::npos) << output;
    // The one record of the session goes on across both daemons.
    const std::string record = zcxtest::ReadFile(daemon_.SessionFiles().at(0));
    // A missing "kind=resume" gives npos, which fails both checks.
    EXPECT_LT(record.find("READY"), record.find("kind=resume"));
    EXPECT_LT(record.find("kind=resume"), record.find("AFTER one"));
}

// The user's line goes away while the session is held for the daemon: nobody can answer any more,
// so the session ends instead of asking a dead terminal once a second for ever.
TEST_F(AuditedSession, HangupWhileHeldEndsTheSession) {
    Configure();
    ASSERT_TRUE(StartDaemon());
    zcxtest::PtySession s(Login({"-zcxsh", "-c", "echo READY; read x; echo AFTER $x; exit 4"}));
    ASSERT_TRUE(s.WaitFor("READY", kWaitMs)) << s.Output();
    usleep(300 * 1000);
    daemon_.Stop();
    s.Type("one\r");
    ASSERT_TRUE(s.WaitFor(kDaemonStopped, kWaitMs)) << s.Output();
    s.Hangup();
    // An exit status of -1 means the wait timed out.
    EXPECT_NE(s.WaitExit(kWaitMs), -1) << "zcxsh still runs after the hangup";
    EXPECT_NE(Log().find("The terminal is gone while waiting for an answer; the session ends."),
              std::string::npos);
}

TEST_F(AuditedSession, MarkerFileLetsTheSessionGoOnWhileTheDaemonIsAway) {
    Configure();
    // The marker file exists before the session starts.
    box->WriteFile("/var/CorvixSessionContWithoutCxd", "");
    ASSERT_TRUE(StartDaemon());
    zcxtest::PtySession s(Login({"-zcxsh", "-c", "echo READY; read x; echo AFTER $x; exit 4"}));
    ASSERT_TRUE(s.WaitFor("READY", kWaitMs)) << s.Output();
    usleep(300 * 1000);
    daemon_.Stop();
    s.Type("two\r");
    ASSERT_TRUE(s.WaitFor("AFTER two", kWaitMs)) << s.Output();
    EXPECT_EQ(s.WaitExit(kWaitMs), 4) << s.Output();
    EXPECT_EQ(s.Output().find("requires auditing"), std::string::npos) << s.Output();
    const std::string log = Log();
    EXPECT_NE(log.find("The session is allowed to continue. Config(0), setting(0)"), std::string::npos) << log;
    // "two\r" is the four bytes typed while the daemon was away.
    EXPECT_NE(log.find("4 bytes of session data lost."), std::string::npos) << log;
}

// A daemon that stops answering: the request waits its time-out, the shell reconnects with the
// configured retries and waits, and once the daemon answers again the session is resumed. The
// daemon is held until the session has said it gave up waiting, however long a loaded machine
// takes to get there.
TEST_F(AuditedSession, UnresponsiveDaemonCostsTheTimeOutThenTheTimedReconnect) {
    const char kNotResponsive[] = "Corvix daemon is not responsive, trying to reconnect to cxd with time out.";
    Configure("lrpc2.timeout=2\ncxsh.reconnect.cxd.retry.count=3\ncxsh.reconnect.cxd.wait.time=1\n");
    ASSERT_TRUE(StartDaemon());
    zcxtest::PtySession s(Login({"-zcxsh", "-c", "echo READY; read x; echo AFTER $x; exit 4"}));
    ASSERT_TRUE(s.WaitFor("READY", kWaitMs)) << s.Output();
    ASSERT_TRUE(WaitForFrameData("READY", kWaitMs));
    // Pausing only after the daemon has the READY frame means the typed line is the first thing
    // left unanswered.
    ASSERT_TRUE(daemon_.Pause());
    const long typed = s.ElapsedMs();
    s.Type("one\r");
    const bool gaveUp = zcxtest::WaitForSyslog(*box, kNotResponsive, 60000);
    // The daemon is resumed before gaveUp is asserted, so a failed wait never leaves it paused.
    ASSERT_TRUE(daemon_.Resume());
    ASSERT_TRUE(gaveUp) << Log();
    ASSERT_TRUE(s.WaitFor("AFTER one", 60000)) << s.Output();
    const long waited = s.ElapsedMs() - typed;
    EXPECT_EQ(s.WaitExit(kWaitMs), 4) << s.Output();
    // The log line above says a request waited its whole time-out (the one that did may have
    // gone out just before the typing, so the test's clock gives no lower bound). The wait is
    // bounded by the time-out, the reconnect's three attempts and two waits, and an allowance
    // for a loaded machine: the session never waits without end.
    EXPECT_LT(waited, 2000 + 3 * 2000 + 2 * 1000 + 20000);
    EXPECT_EQ(s.Output().find("requires auditing"), std::string::npos) << s.Output();
    const std::string log = Log();
    // The reconnect message must come after the give-up message; the search starts from there.
    EXPECT_NE(log.find("Corvix has connected to Corvix daemon successfully.", log.find(kNotResponsive)),
              std::string::npos)
        << log;
    const std::string record = zcxtest::ReadFile(daemon_.SessionFiles().at(0));
    // What came while the daemon was away is recorded after the resume (the old connection's
    // frames, read by the daemon once it runs again, may record it once more before).
    const size_t resume = record.find("kind=resume");
    ASSERT_NE(resume, std::string::npos) << record;
    // "AFTER one" must appear after the resume even if an earlier copy exists before it.
    EXPECT_NE(record.find("AFTER one", resume), std::string::npos) << record;
    EXPECT_NE(record.find("kind=end"), std::string::npos) << record;
}

}  // namespace
