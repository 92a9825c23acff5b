// Audited logins through the installed zcxsh, recorded by the real cxd: the whole session, the
// daemon killed in the middle of a large one, a full spool, and what the commands read back.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "asciicast_check.h"
#include "audited_login.h"
#include "cxd_fixture.h"
#include "pty_driver.h"
#include "read_file.h"

namespace cxdtest {
namespace {

// Every prompt, output mark and exit in these tests waits up to this long, 20 seconds; the
// daemon-kill test uses its own 120-second deadline instead.
constexpr int kWaitMs = 20000;
// The texts below are matched as substrings of the terminal output, so they must equal the shell's
// wording byte for byte; this one is what the daemon-kill test answers with "r".
const char kOutageText[] = "cannot continue because the auditing service was stopped unexpectedly";
// Prompt text passed to HeldUntilRoomIsMade when free space in the spool falls under the
// configured minimum.
const char kDiskFullText[] = "Corvix run out of the disk space for spooling audit data.";
// Prompt text passed to HeldUntilRoomIsMade when the spool passes its configured size.
const char kTooBigText[] = "Corvix's spooling is growing too big. The size reached upper limit.";

// Fixture for logins through the installed zcxsh with the real cxd recording them, on private
// terminals, with an optional tmpfs spool that TearDown unmounts.
class AuditedByCxd : public CxdTest {
protected:
    // Returns at once when the base fixture skipped, so a skipped test touches nothing; the PS1
    // written to .bash_profile gives every test the fixed "PROMPT> " to wait for.
    void SetUp() override {
        CxdTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/bash");
        box->SetRunlevel('3');
        terminals_ = std::make_unique<zcxtest::PrivateTerminals>();
        const zcxtest::TestUser& user = box->DefaultUser();
        box->WriteFile(user.home + "/.bash_profile", "PS1='PROMPT> '\n", 0644, user.uid, user.gid);
    }
    void TearDown() override {
        // The daemon is released first, then the terminals; MNT_DETACH unmounts the spool lazily,
        // so the mount is removed even while something still holds files in it.
        cxd_.reset();
        terminals_.reset();
        if (!tmpfs_.empty()) umount2(tmpfs_.c_str(), MNT_DETACH);
        CxdTest::TearDown();
    }
    void Start(const std::string& extra = "") {
        // The extra text is appended after the audit-required lines, so callers end each extra
        // setting with a newline, as "cxd.spool.minfree=2\n".
        StartCxd("log=DEBUG\n" + zcxtest::AuditRequiredConfig(box->DefaultUser()) + extra);
    }
    zcxtest::PtyOptions Login(const std::vector<std::string>& argv) {
        return zcxtest::InstalledShellOnTerminal(box->DefaultUser(), argv);
    }
    // A small file system of its own for the spool.
    void SmallSpool(const char* size) {
        // The mkdir result is ignored because the directory may already exist; recording kSpool in
        // tmpfs_ is what makes TearDown unmount it.
        mkdir(kSpool, 0700);
        ASSERT_EQ(mount("cxdspool", kSpool, "tmpfs", 0, (std::string("mode=0700,size=") + size).c_str()), 0);
        tmpfs_ = kSpool;
    }
    std::string OnlySession() {
        // Fails the test unless exactly one record exists, and returns an empty id when there is
        // none instead of indexing an empty list.
        const std::vector<std::string> files = RecordFiles();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? "" : IdOf(files[0]);
    }
    // Reads the terminal until `text` appears after `from`; the position after it, or npos.
    static size_t ReadUntil(zcxtest::PtySession& s, const std::string& text, size_t from, int timeoutMs) {
        // Each round searches the whole output from `from`, then reads up to 100 ms more; for
        // example, output "abcPROMPT> " with text "PROMPT> " gives at = 3 and returns 11, the
        // index just past it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t at = s.Output().find(text, from);
            if (at != std::string::npos) return at + text.size();
            s.ReadUntilExit(100);
        }
        return std::string::npos;
    }

    std::unique_ptr<zcxtest::PrivateTerminals> terminals_;
    std::string tmpfs_;
};

// One interactive login, then every read-back path: cat of both directions, list in JSON and text
// with filters, asciicast export, replay, and a rejected id.
TEST_F(AuditedByCxd, LoginIsRecordedAndReadBackByTheCommands) {
    Start();
    zcxtest::PtySession s(Login({"-zcxsh"}));
    ASSERT_TRUE(s.WaitFor("PROMPT> ", kWaitMs)) << s.Output() << cxd_->LogText();
    // The shell expands both variables, so the line printed shows whether auditing is on and the
    // id, which is later compared with the record's id.
    s.Type("echo \"A=$CX_AUDIT I=$CX_SESSION_ID\"\r");
    ASSERT_TRUE(s.WaitFor("A=1 I=", kWaitMs)) << s.Output();
    // The resize comes after the session began; the asciicast check below still expects 80 by 24.
    s.Resize(30, 100);
    // Multi-byte characters, some split by the terminal's line discipline across reads.
    s.Type("printf 'caf\\303\\251 \\342\\202\\254 %.0s' $(seq 1 400); echo; echo DONE\r");
    ASSERT_TRUE(s.WaitFor("DONE\r\n", kWaitMs)) << s.Output();
    s.Type("exit 3\r");
    // The shell's exit status passes through zcxsh, so 3 here shows the status is kept.
    EXPECT_EQ(s.WaitExit(kWaitMs), 3) << s.Output();

    const std::string id = OnlySession();
    EXPECT_NE(s.Output().find("A=1 I=" + id), std::string::npos) << s.Output();
    // Cat(id) gives the recorded output and Cat(id, true) the recorded keys, as the searches below
    // show.
    const std::string output = Cat(id);
    EXPECT_NE(output.find("A=1 I=" + id + "\r\n"), std::string::npos) << output;
    std::string euros;
    for (int i = 0; i < 400; ++i) euros += "caf\xc3\xa9 \xe2\x82\xac ";
    EXPECT_NE(output.find(euros), std::string::npos);
    const std::string input = Cat(id, true);
    EXPECT_NE(input.find("echo \"A=$CX_AUDIT I=$CX_SESSION_ID\"\r"), std::string::npos) << input;
    EXPECT_NE(input.find("exit 3\r"), std::string::npos) << input;

    const std::string list = ListJson();
    EXPECT_NE(list.find("{\"id\":\"" + id + "\",\"user\":\"zcxtest\",\"uid\":4242,\"tty\":\"" + s.SlaveName() + "\""),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"state\":\"ended\""), std::string::npos) << list;
    // The byte count must equal output plus input; the trailing comma stops a longer number from
    // matching as a prefix.
    EXPECT_NE(list.find("\"bytes\":" + std::to_string(output.size() + input.size()) + ","), std::string::npos)
        << list;
    EXPECT_EQ(list.find("claimed_user"), std::string::npos);

    // The export's output must equal the cat output and carry more than three events.
    const CommandResult cast = RunCxd({"export", id, "--format", "asciicast"});
    ASSERT_EQ(cast.status, 0) << cast.err;
    const AsciicastCheck check = CheckAsciicast(cast.out);
    ASSERT_TRUE(check.valid) << check.error;
    EXPECT_EQ(check.width, 80);
    EXPECT_EQ(check.height, 24);
    EXPECT_GT(check.events, 3);
    EXPECT_EQ(check.output, output);

    // A user with no sessions and a date after every session both leave the id out; "@0" includes
    // it in the plain text form "id user".
    const CommandResult users = RunCxd({"list", "--user", "nobody-here"});
    EXPECT_EQ(users.status, 0);
    EXPECT_EQ(users.out.find(id), std::string::npos);
    const CommandResult later = RunCxd({"list", "--since", "2999-01-01"});
    EXPECT_EQ(later.out.find(id), std::string::npos);
    const CommandResult text = RunCxd({"list", "--since", "@0"});
    EXPECT_NE(text.out.find(id + " zcxtest"), std::string::npos) << text.out;
    // At speed 1000 replay ends quickly and prints exactly the recorded output.
    const CommandResult replay = RunCxd({"replay", id, "--speed", "1000"});
    EXPECT_EQ(replay.status, 0);
    EXPECT_EQ(replay.out, output);
    // An argument shaped like a path is refused with status 1 before any file is read.
    const CommandResult bad = RunCxd({"cat", "../../etc/passwd"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not a session id"), std::string::npos);
}

TEST_F(AuditedByCxd, KilledInTheMiddleOfALargeSessionTheRecordHoldsEveryByteOnce) {
    // The shell retries the daemon three times before showing the outage prompt.
    Start("cxsh.reconnect.cxd.retry.count=3\n");
    const int kLines = 2700000;  // about 20 MB of "1\n2\n..."
    zcxtest::PtySession s(Login({"-zcxsh", "-c", "seq 1 " + std::to_string(kLines)}));
    // Kill the daemon once a few megabytes are recorded, and start it again at once.
    bool killed = false;
    // One 120-second deadline covers both the wait to kill and the wait for the shell to finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!killed && std::chrono::steady_clock::now() < deadline) {
        s.ReadUntilExit(50);
        const std::vector<std::string> files = RecordFiles();
        struct stat info {};
        // Kill only once the single record passes 5 MiB, so the session is well into its output
        // when the daemon dies.
        if (files.size() == 1 && stat(files[0].c_str(), &info) == 0 && info.st_size > 5 * 1024 * 1024) {
            cxd_->Kill();
            ASSERT_TRUE(cxd_->Start());
            killed = true;
        }
    }
    ASSERT_TRUE(killed) << s.Output().substr(0, 2000);
    // Should the shell have found the socket closed before the new daemon listened, the user
    // resumes the held session.
    size_t from = 0;
    int status = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        s.ReadUntilExit(200);
        const size_t outage = s.Output().find(kOutageText, from);
        if (outage != std::string::npos) {
            // Moving `from` past each match answers each outage prompt with one "r" only.
            from = outage + 1;
            s.Type("r");
        }
        // WaitExit(0) polls without blocking; -1 means the shell is still running.
        status = s.WaitExit(0);
        if (status != -1) break;
    }
    EXPECT_EQ(status, 0);
    std::string expected;
    // The terminal turns each "\n" into "\r\n", so the expected text uses "\r\n"; 2700000 lines
    // come to about 20 MB.
    for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
    const std::string recorded = Cat(OnlySession());
    const size_t at = recorded.find(expected);
    ASSERT_NE(at, std::string::npos) << "recorded " << recorded.size() << " bytes, expected " << expected.size();
    // Searching again from at + 1 finds no second copy, so no part was recorded twice.
    EXPECT_EQ(recorded.find(expected, at + 1), std::string::npos);
    // At most 200 bytes besides the numbers may be in the record.
    EXPECT_LT(recorded.size() - expected.size(), 200u);  // the banner besides
    // The restarted daemon's log must show the held session resumed by the test user's uid.
    EXPECT_NE(cxd_->LogText().find("resumed by uid 4242"), std::string::npos) << cxd_->LogText();
}

// The shell is held with the spool prompt while cxd refuses data, and nothing is lost once the
// administrator makes room.
class SpoolLimits : public AuditedByCxd {
protected:
    // `fill` runs after the prompt is up and before the large output; `makeRoom` runs only once
    // the shell shows `promptText`.
    void HeldUntilRoomIsMade(const std::string& promptText, const std::function<void()>& fill,
                             const std::function<void()>& makeRoom) {
        zcxtest::PtySession s(Login({"-zcxsh"}));
        ASSERT_TRUE(s.WaitFor("PROMPT> ", kWaitMs)) << s.Output() << cxd_->LogText();
        fill();
        // The shell computes $((6*7)), so "MARK-42" appears only in real output, never in the echo
        // of the typed line.
        s.Type("head -c 300000 /dev/zero | tr '\\0' x; echo; echo MARK-$((6*7))\r");
        // `held` is the position just past the prompt text; the later searches start there.
        const size_t held = ReadUntil(s, promptText, 0, kWaitMs);
        ASSERT_NE(held, std::string::npos) << s.Output().substr(0, 3000) << cxd_->LogText();
        makeRoom();
        // The prompt drops keys typed before it reads one: type until it answers.
        size_t resumed = std::string::npos;
        // Up to 40 tries of 500 ms each, about 20 seconds in all.
        for (int tries = 0; tries < 40 && resumed == std::string::npos; ++tries) {
            s.Type("r");
            resumed = ReadUntil(s, "This session is trying to resume.\r\n", held, 500);
        }
        ASSERT_NE(resumed, std::string::npos) << s.Output().substr(held);
        ASSERT_NE(ReadUntil(s, "MARK-42\r\n", resumed, kWaitMs), std::string::npos) << s.Output().substr(held);
        // Ctrl-U (0x15) kills the line in the terminal's line discipline, dropping any stray "r"
        // before "exit".
        s.Type("\x15" "exit\r");  // erase a key that reached the shell after the prompt had its answer
        EXPECT_EQ(s.WaitExit(kWaitMs), 0);
        const std::string id = OnlySession();
        const std::string output = Cat(id);
        // All 300000 bytes must be recorded in order, right before the mark, with nothing lost
        // while the shell was held.
        EXPECT_NE(output.find(std::string(300000, 'x') + "\r\nMARK-42\r\n"), std::string::npos);
        EXPECT_NE(Cat(id, true).find("echo MARK-$((6*7))\r"), std::string::npos);
    }
};

// A 6 MiB tmpfs with a minimum of 2 for free space; the filler leaves less than 2 MiB free, so the
// session's output is refused.
TEST_F(SpoolLimits, LittleFreeSpaceAnswersOneUntilSpaceReturns) {
    SmallSpool("6m");
    Start("cxd.spool.minfree=2\n");
    const std::string filler = std::string(kSpool) + "/filler";
    HeldUntilRoomIsMade(
        kDiskFullText,
        [&] {
            // 4 MiB plus 512 KiB, 4718592 bytes, out of 6291456; the assertion below checks that
            // under 2 MiB stays available.
            std::ofstream(filler) << std::string(4 * 1024 * 1024 + 512 * 1024, 'f');
            struct statvfs fs {};
            ASSERT_EQ(statvfs(kSpool, &fs), 0);
            ASSERT_LT(fs.f_bavail * fs.f_frsize, 2u * 1024 * 1024);
        },
        [&] { unlink(filler.c_str()); });
    EXPECT_NE(cxd_->LogText().find("cxd INFO: session"), std::string::npos);
}

// No tmpfs here: the size limit, not the disk, holds the shell.
TEST_F(SpoolLimits, AFullSpoolAnswersTwoUntilRoomIsMade) {
    // An old record nearly fills the spool's allowance; the session's output passes it.
    const std::string old = std::string(kSpool) + "/old-record";
    // The directory is made before the daemon starts so the old record can be written into it.
    mkdir(kSpool, 0700);
    std::ofstream(old) << std::string(900 * 1024, 'o');
    Start("cxd.spool.maxsize=1\n");
    // Nothing to fill: the old record plus the 300000 bytes of output pass the limit, and deleting
    // the old record makes room.
    HeldUntilRoomIsMade(kTooBigText, [] {}, [&] { unlink(old.c_str()); });
}

}  // namespace
}  // namespace cxdtest

namespace cxdtest {
namespace {

// Two hundred zcxsh sessions at once (no terminal; every start audited), each recorded in a
// record of its own, whole.
TEST_F(AuditedByCxd, TwoHundredSimultaneousSessionsAreRecordedCompletelyAndSeparately) {
    // allinvoked makes zcxsh audit sessions started without a terminal, which these 200 are.
    Start("cxsh.allinvoked=true\n");
    constexpr int kSessions = 200;
    zcxtest::RunOptions options;
    options.program = "/bin/bash";
    // exec -a gives each shell the argv[0] "-zcxsh"; all output goes to /dev/null and stdin comes
    // from /dev/null, so the record alone holds the output, and the final wait keeps bash alive
    // until every shell has finished.
    options.argv = {"bash", "-c",
                    "for i in $(seq 1 " + std::to_string(kSessions) +
                        "); do (exec -a -zcxsh " + std::string(zcxtest::kInstalledShell) +
                        " -c \"echo begin-$i; sleep 4; echo end-$i\" >/dev/null 2>&1 </dev/null) & done; wait"};
    options.env = zcxtest::LoginEnv(box->DefaultUser());
    options.env["SHELL"] = zcxtest::kInstalledShell;
    options.timeoutSeconds = 240;
    const zcxtest::RunResult result = zcxtest::Run(options);
    ASSERT_FALSE(result.timedOut);
    const std::vector<std::string> files = RecordFiles();
    ASSERT_EQ(files.size(), static_cast<size_t>(kSessions)) << cxd_->LogText().substr(0, 3000);
    // Indexed by session number 1 to 200; slot 0 stays unused.
    std::vector<int> seen(kSessions + 1, 0);
    for (const std::string& file : files) {
        const std::string output = Cat(IdOf(file));
        const size_t begin = output.find("begin-");
        ASSERT_NE(begin, std::string::npos) << output;
        // atoi reads the digits after the six characters of "begin-".
        const int i = std::atoi(output.c_str() + begin + 6);
        ASSERT_GE(i, 1);
        ASSERT_LE(i, kSessions);
        ++seen[i];
        const std::string n = std::to_string(i);
        // The banner (the command line), then the two lines of output.
        const std::string command = "echo begin-" + n + "; sleep 4; echo end-" + n;
        // An exact match shows that no other session's bytes were mixed in: the banner (argv[0]
        // "-/bin/bash", the command and a space), then the two lines.
        EXPECT_EQ(output, "-/bin/bash -c " + command + " \r\nbegin-" + n + "\r\nend-" + n + "\r\n") << file;
    }
    // Each number seen exactly once: no session lost or recorded twice.
    for (int i = 1; i <= kSessions; ++i) EXPECT_EQ(seen[i], 1) << "session " << i;
    const std::string list = ListJson();
    // Every session must be ended; none may be left open.
    EXPECT_EQ(list.find("\"state\":\"open\""), std::string::npos);
}

}  // namespace
}  // namespace cxdtest
