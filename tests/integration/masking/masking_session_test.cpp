// Password prompts and output masking in a real audited session: zcxsh runs at its installed path
// on a pseudo-terminal as the test user, audited by cxd-dev at "/var/zandrelcx/audit". What the
// daemon received is read from its capture (every frame) and its session record; what the client
// log wrote is read from the sandbox's "/dev/log".
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "pty_driver.h"
#include "sandbox.h"
#include "syslog_text.h"

namespace {

constexpr int kWaitMs = 10000;

using zcxtest::UserStep;

struct SessionResult {
    int status = -1;
    std::string screen;   // what the user's terminal showed
    std::string frames;   // every frame body the daemon received, concatenated
    std::string record;   // the daemon's session record
    std::string syslog;   // the client log
};

class MaskingSession : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        box->AddZcxxLink("/bin/sh");
        // The log socket lives on an overlay of /dev, which hides the host's terminals.
        box->ListenSyslog();
        terminals_ = std::make_unique<zcxtest::PrivateTerminals>();
        daemon_.SetSocketPath(zcxtest::kDaemonSocket);
        ASSERT_TRUE(daemon_.Start({}, zcxtest::PasswdAnswer(box->DefaultUser(), "/bin/sh") +
                                          "auditlevel * 2\nrunlevel 3\n"));
    }

    // Runs `script` with /bin/sh as the user's audited shell and plays the user's steps.
    SessionResult RunSession(const std::string& config, const std::string& script,
                             const std::vector<UserStep>& steps) {
        box->WriteConfig("log=TRACE\n" + zcxtest::AuditRequiredConfig(box->DefaultUser()) + config);
        zcxtest::PtyOptions options = zcxtest::InstalledShellOnTerminal(box->DefaultUser(), {"zcxsh", "-c", script});
        options.env["PATH"] = "/usr/bin:/bin";
        SessionResult result;
        {
            zcxtest::PtySession pty(options);
            const std::string missed = zcxtest::PlayUserSteps(pty, steps, kWaitMs);
            if (!missed.empty()) ADD_FAILURE() << missed;
            pty.ReadUntilExit(kWaitMs);
            result.status = pty.WaitExit(kWaitMs);
            result.screen = pty.Output();
        }
        for (const CapturedFrame& frame : daemon_.Frames())
            result.frames.append(reinterpret_cast<const char*>(frame.body.data()), frame.body.size());
        std::vector<std::string> records = daemon_.SessionFiles();
        result.syslog = zcxtest::SyslogText(*box);
        if (records.size() == 1) result.record = ReadWholeFile(records[0]);
        else ADD_FAILURE() << records.size() << " session records; client log:\n" << result.syslog;
        return result;
    }

    void TearDown() override {
        daemon_.Stop();
        terminals_.reset();
        zcxtest::SandboxTest::TearDown();
    }

    CxdDevRunner daemon_;
    std::unique_ptr<zcxtest::PrivateTerminals> terminals_;
};

bool Has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The record of one typed-input message holding exactly `data` (no byte but CR needs quoting).
std::string InputRecord(const std::string& data) {
    std::string quoted;
    for (char c : data) quoted += c == '\r' ? std::string("\\r") : std::string(1, c);
    return "stream=input length=" + std::to_string(data.size()) + " data=\"" + quoted + "\"";
}

// The secret never reaches the daemon nor the log; the program gets it.
void ExpectSecretKept(const SessionResult& r, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
        EXPECT_FALSE(Has(r.frames, piece)) << piece << " reached the daemon";
        EXPECT_FALSE(Has(r.record, piece)) << piece << " is in the session record";
        EXPECT_FALSE(Has(r.syslog, piece)) << piece << " is in the client log";
    }
    EXPECT_TRUE(Has(r.screen, "MATCHED")) << r.screen;
}

// The secret rotated (letters by 13, digits by 5), so the command line never holds it.
std::string Rotated(const std::string& secret) {
    std::string out = secret;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
        else if (c >= '0' && c <= '9') c = static_cast<char>('0' + (c - '0' + 5) % 10);
    }
    return out;
}

// Reads a line with echo off and says whether it was `secret`; never prints what was read. Echo
// goes off before the prompt shows, as password readers do, so no typed key is echoed.
std::string ReadSecret(const std::string& prompt, const std::string& secret) {
    return "stty -echo; printf '" + prompt + "'; read pw; stty echo; echo; " +
           "[ \"$pw\" = \"$(echo " + Rotated(secret) + " | tr 0-9a-zA-Z 5-90-4n-za-mN-ZA-M)\" ] && echo MATCHED; " +
           "echo done";
}

TEST_F(MaskingSession, SudoPromptKeysNeverReachTheDaemon) {
    SessionResult r = RunSession("", ReadSecret("[sudo] password for alice: ", "s3cr3tPW"),
                                 {{"password for alice: ", {"s3cr", "3tP", "W\r"}}});
    EXPECT_EQ(r.status, 0);
    ExpectSecretKept(r, {"s3cr", "3tP", "W\r", "s3cr3tPW"});
    EXPECT_TRUE(Has(r.record, InputRecord("xxxxxxxx\r"))) << r.record;
    EXPECT_TRUE(Has(r.frames, "xxxxxxxx\r"));
    EXPECT_TRUE(Has(r.record, "password for alice: ")) << "the prompt itself is audited";
}

TEST_F(MaskingSession, PromptSpreadOverTwoChunksArmsMasking) {
    SessionResult r = RunSession("", "stty -echo; printf Pass; sleep 0.3; " + ReadSecret("word:", "pw2x9q"),
                                 {{"Password:", {"pw2x9q\r"}}});
    EXPECT_EQ(r.status, 0);
    ExpectSecretKept(r, {"pw2x9q"});
    EXPECT_TRUE(Has(r.record, InputRecord("xxxxxxxx\r"))) << r.record;
    // The backend joins the output in one message; the client log shows the two chunks.
    EXPECT_TRUE(Has(r.syslog, "data stored in DataBuffer (4 bytes)")) << r.syslog;
    EXPECT_TRUE(Has(r.syslog, "data stored in DataBuffer (9 bytes)")) << r.syslog;
}

TEST_F(MaskingSession, PromptFollowedByMoreTextDoesNotArm) {
    SessionResult r =
        RunSession("", "printf 'Password:\\nmenu> '; read line; echo \"got $line\"", {{"menu> ", {"plain1\r"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.record, InputRecord("plain1\r"))) << r.record;
    EXPECT_FALSE(Has(r.record, "xxxxxxxx"));
}

TEST_F(MaskingSession, KeyTypedAfterPromptTextEmptiesTheBuffer) {
    // With echo off nothing but the key separates "Password" from ": ".
    SessionResult r = RunSession("",
                                 "stty -echo; printf Password; read k; printf ': '; read v; stty echo; echo; "
                                 "echo \"got $k $v\"",
                                 {{"Password", {"a\r"}}, {": ", {"plain2\r"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.record, InputRecord("plain2\r"))) << r.record;
    EXPECT_FALSE(Has(r.record, "xxxxxxxx"));
}

// The site pattern is anchored at the start of the tested text, so it sees whether the head of a
// long prompt was cut off.
struct LongPromptCase {
    const char* name;
    int dashes;
    bool masked;
};

void PrintTo(const LongPromptCase& c, std::ostream* os) { *os << c.name; }

class LongPrompt : public MaskingSession, public ::testing::WithParamInterface<LongPromptCase> {};

TEST_P(LongPrompt, OnlyTheLast255BytesOfAChunkAreTested) {
    const std::string script = "stty -echo; printf 'PIN%0" + std::to_string(GetParam().dashes) +
                               "d:' 0 | tr 0 -; read v; stty echo; echo done";
    SessionResult r = RunSession("cxsh.auditstdin.except=^PIN-*:\n", script, {{"-:", {"plain3\r"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Has(r.record, InputRecord("xxxxxxxx\r")), GetParam().masked) << r.record;
    EXPECT_EQ(Has(r.record, InputRecord("plain3\r")), !GetParam().masked) << r.record;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongPrompt,
                         ::testing::Values(LongPromptCase{"fits_in_255", 200, true},
                                           LongPromptCase{"head_cut_off", 300, false}),
                         [](const ::testing::TestParamInfo<LongPromptCase>& info) { return info.param.name; });

TEST_F(MaskingSession, SitePromptFromExceptArmsMasking) {
    SessionResult r = RunSession("cxsh.auditstdin.except=token code:\n", ReadSecret("Enter token code:", "918273"),
                                 {{"token code:", {"918273\r"}}});
    EXPECT_EQ(r.status, 0);
    ExpectSecretKept(r, {"918273"});
    EXPECT_TRUE(Has(r.record, InputRecord("xxxxxxxx\r"))) << r.record;
}

TEST_F(MaskingSession, AuditStdinOffRelaysButNeverSendsInput) {
    SessionResult r = RunSession("cxsh.auditstdin=false\n",
                                 "printf 'ready> '; read line; [ \"$line\" = typed7 ] && echo MATCHED; echo done",
                                 {{"ready> ", {"typed7\r"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.screen, "MATCHED")) << r.screen;
    EXPECT_FALSE(Has(r.record, "stream=input")) << r.record;
}

TEST_F(MaskingSession, OutputMaskingChangesOnlyTheAuditCopy) {
    const std::string config =
        "cxsh.obfuscate.pattern=nnnn-nnnn, 'nn nn', n1\n"
        "cxsh.obfuscate.regex=secret=[a-z]+ ^ID\n";
    // The command line must not hold the texts itself: it is audited too.
    SessionResult r = RunSession(config, "printf 'card %s-%s %s=%s\\nID1 ID2\\nID3\\n' 1234 5678 secret abc", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.screen, "card 1234-5678 secret=abc\r\nID1 ID2\r\nID3")) << r.screen;
    EXPECT_TRUE(Has(r.record, "card ********* **********\\r\\n**1 ID2\\r\\n**3")) << r.record;
    EXPECT_FALSE(Has(r.frames, "1234-5678"));
    EXPECT_FALSE(Has(r.frames, "secret=abc"));
}

}  // namespace
