// scripts/demo.sh end to end with the programs of this build: the audited session runs, its
// recording is played back, the exit status is the session's, and nothing stays mounted.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pty_driver.h"
#include "sandbox.h"

namespace {

// The demo script from the source tree; both tests run it with --no-build against the programs in
// the directory above BinDir.
const std::string kDemo = std::string(ZCX_SOURCE_DIR) + "/scripts/demo.sh";

// Matches are counted from every position, so overlapping ones count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// The mount table as this process sees it, read whole so that two snapshots can be compared as
// text.
std::string Mounts() {
    std::ifstream file("/proc/self/mountinfo");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, std::string> DemoEnv() {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}, {"HOME", "/root"}, {"TERM", "xterm"}};
}

class DemoScript : public zcxtest::SandboxTest {};

TEST_F(DemoScript, ScriptedSessionIsAuditedAndReplayed) {
    const std::string mountsBefore = Mounts();
    zcxtest::RunOptions options;
    options.program = "/bin/bash";
    options.argv = {"bash", kDemo, "--no-build", "--build-dir", zcxtest::BinDir() + "/..", "--script",
                    "echo \"hello $CX_AUDIT\"; exit 3"};
    options.env = DemoEnv();
    options.asUser = false;
    options.timeoutSeconds = 60;
    const zcxtest::RunResult r = zcxtest::Run(options);
    EXPECT_FALSE(r.timedOut);
    // The script's exit status must be the session's, here the 3 from the scripted exit.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    // Once live (CX_AUDIT 1: audited), once from the recording.
    EXPECT_EQ(Occurrences(r.out, "hello 1\r\n"), 2u) << r.out;
    EXPECT_NE(r.out.find("ended with status 3; replaying its recording\n-/bin/bash -c echo \"hello $CX_AUDIT\"; exit 3 "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("== end of replay"), std::string::npos);
    // An identical mount table shows that nothing the script mounted is still visible here.
    EXPECT_EQ(Mounts(), mountsBefore);
}

TEST_F(DemoScript, InteractiveSessionOnATerminal) {
    zcxtest::PtyOptions options;
    options.program = "/bin/bash";
    options.argv = {"bash", kDemo, "--no-build", "--build-dir", zcxtest::BinDir() + "/.."};
    options.env = DemoEnv();
    options.env["PS1"] = "$ ";
    zcxtest::PtySession s(options);
    // The banner is awaited first so that the prompt search that follows can start at its position
    // and skip any earlier "# ".
    ASSERT_TRUE(s.WaitFor("== audited session of root", 20000)) << s.Output();
    // Keys typed before the shell's prompt would be dropped when the terminal turns raw.
    ASSERT_TRUE(s.WaitFor("# ", 20000, s.Output().find("== audited session"))) << s.Output();
    // The shell expands $((6*7)), so MARK42 in the output comes from running the line, not from
    // the echo of the typed keys.
    s.Type("echo MARK$((6*7)) $CX_AUDIT\r");
    ASSERT_TRUE(s.WaitFor("MARK42 1", 20000)) << s.Output();
    s.Type("exit 5\r");
    EXPECT_EQ(s.WaitExit(30000), 5) << s.Output();
    EXPECT_NE(s.Output().find("== end of replay"), std::string::npos) << s.Output();
    // Finding MARK42 again after the replay notice shows that the typed command's output is in the
    // recording too.
    const size_t replay = s.Output().find("replaying its recording");
    ASSERT_NE(replay, std::string::npos) << s.Output();
    EXPECT_NE(s.Output().find("MARK42 1", replay), std::string::npos) << s.Output();
}

}  // namespace
