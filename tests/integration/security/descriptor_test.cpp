// Descriptors and limits: what the real shell is handed on each path, the standard descriptors of
// the auditing process, and starts under a small descriptor limit or a full /tmp.
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "audit_boundary.h"
#include "read_file.h"

namespace zcxsec {
namespace {

const char kReporter[] = "/usr/local/bin/fd-report";
const char kCallerFile[] = "/etc/zandrelcx/caller-file";

// The descriptors the reporter listed: number -> target.
std::map<int, std::string> Reported(const std::string& text) {
    std::map<int, std::string> fds;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line may follow a prompt that ends without a newline.
        const size_t at = line.find("fd ");
        int fd = -1;
        char target[PATH_MAX] = "";
        if (at != std::string::npos && sscanf(line.c_str() + at, "fd %d %4095s", &fd, target) >= 1 && fd >= 0)
            fds[fd] = target;
    }
    return fds;
}

std::string Numbers(const std::map<int, std::string>& fds) {
    std::string text;
    for (const auto& [fd, target] : fds) text += std::to_string(fd) + "=" + target + " ";
    return text;
}

enum class Path { DropOut, Audited, EmergencyPrompt };

struct HandOverCase {
    const char* name;
    Path path;
    bool callerDescriptorStays;  // the caller's descriptor 7 reaches the program
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public AuditBoundary, public ::testing::WithParamInterface<HandOverCase> {
protected:
    void SetUp() override {
        AuditBoundary::SetUp();
        if (IsSkipped()) return;
        box->MakeWritable("/usr/local/bin");
        box->WriteFile(kReporter, zcxtest::ReadFile(FD_REPORT), 0755);
        box->AddZcxxLink(kReporter);
        box->WriteFile(kCallerFile, "handed over\n");
    }
};

// The caller opens descriptor 7 without close-on-exec and starts zcxsh; the reporter, as the
// real shell or as the command typed at the emergency prompt, lists what it got.
TEST_P(HandOver, OnlyTheCallersDescriptorsReachTheRealShell) {
    const HandOverCase& c = GetParam();
    const bool root = c.path == Path::EmergencyPrompt;
    StartDaemon(root ? "/usr/local/bin/no-such-shell" : kReporter);
    Configure(true);
    std::string report;
    // The caller's own descriptors are listed first, by the same reporter.
    const std::string start =
        std::string("exec 7<") + kCallerFile + "; " + kReporter + "; exec " + zcxtest::kInstalledShell;
    if (c.path == Path::Audited) {
        const Outcome r = Play(AttackerShell(start), {{"fd-report done", {}}});
        EXPECT_EQ(r.records, 1u) << r.syslog;
        report = r.screen;
    } else {
        zcxtest::RunOptions options;
        options.program = "/bin/sh";
        options.argv = {"sh", "-c", start};
        options.env = zcxtest::LoginEnv(root ? root_ : box->DefaultUser());
        options.env["SHELL"] = zcxtest::kInstalledShell;
        options.asUser = !root;
        options.user = box->DefaultUser();
        options.stdinText = root ? std::string(kReporter) + "\nexit\n" : "";
        const zcxtest::RunResult r = zcxtest::Run(options);
        EXPECT_EQ(r.status, 0) << r.err;
        if (root) {
            EXPECT_TRUE(Has(r.out, "Emergency Prompt")) << r.out;
        }
        report = r.out;
    }
    const size_t first = report.find("fd-report done");
    ASSERT_NE(first, std::string::npos) << report;
    ASSERT_NE(report.find("fd-report done", first + 1), std::string::npos) << report;
    const std::map<int, std::string> caller = Reported(report.substr(0, first));
    const std::map<int, std::string> shell = Reported(report.substr(first));
    ASSERT_EQ(caller.count(7), 1u) << Numbers(caller);
    if (c.callerDescriptorStays) {
        EXPECT_EQ(Numbers(shell), Numbers(caller));  // exactly as the caller handed them over
    } else {
        EXPECT_EQ(Numbers(shell).find("3="), std::string::npos) << Numbers(shell);
        std::set<int> got;
        for (const auto& entry : shell) got.insert(entry.first);
        EXPECT_EQ(got, (std::set<int>{0, 1, 2})) << Numbers(shell);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HandOver,
                         ::testing::Values(HandOverCase{"drop_out", Path::DropOut, true},
                                           HandOverCase{"audited", Path::Audited, false},
                                           HandOverCase{"emergency_prompt", Path::EmergencyPrompt, true}),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) { return info.param.name; });

// When the shell's output ends, descriptor 1 of the auditing process stays occupied ("/dev/null"),
// so no later socket can take its number and receive texts meant for the user.
TEST_F(AuditBoundary, StandardOutputStaysOccupiedAfterTheShellClosesItsOutput) {
    StartDaemon();
    Configure(true);
    const std::string outFile = box->Scratch() + "/stdout";
    zcxtest::PtyOptions options = AuditedUser("exec >&-; echo CLOSED >&2; read line; echo \"got $line\" >&2");
    options.stdoutFile = outFile;
    zcxtest::PtySession pty(options);
    ASSERT_TRUE(pty.WaitFor("CLOSED", kWaitMs)) << pty.Output();
    const std::string fd1 = "/proc/" + std::to_string(pty.Pid()) + "/fd/1";
    std::string target = outFile;
    for (int waited = 0; waited < kWaitMs && target == outFile; waited += 20) {
        char buffer[PATH_MAX] = "";
        const ssize_t n = readlink(fd1.c_str(), buffer, sizeof buffer - 1);
        target = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "<closed>";
        if (target == outFile) usleep(20 * 1000);
    }
    EXPECT_EQ(target, "/dev/null");
    pty.Type("bye\r");
    EXPECT_TRUE(pty.WaitFor("got bye", kWaitMs)) << pty.Output();
    pty.ReadUntilExit(kWaitMs);
    EXPECT_EQ(pty.WaitExit(kWaitMs), 0);
}

// A failure after the terminal went raw (here the signal pipe, for lack of descriptors) leaves
// the terminal as the user had it, whatever follows.
TEST_F(AuditBoundary, TerminalIsRestoredWhenTheSignalPipeCannotBeMade) {
    StartDaemon();
    Configure(false);  // the test user may go on unaudited
    const Outcome r = Play(AttackerShell(std::string("ulimit -n 8; ") + zcxtest::kInstalledShell +
                                         " -c 'stty -a; echo RAN'; stty -a; echo AFTER_END"),
                           {{"AFTER_END", {}}});
    const size_t end = r.screen.rfind("AFTER_END");
    const size_t last = r.screen.rfind("speed", end);
    ASSERT_NE(last, std::string::npos) << r.screen;
    const std::string modes = r.screen.substr(last, end - last);
    EXPECT_TRUE(Has(modes, " icanon")) << modes;
    EXPECT_TRUE(Has(modes, " echo ")) << modes;
    EXPECT_TRUE(Has(r.syslog, "Corvix was unable to open a pipe for handling of signals")) << r.syslog;
}

// Small descriptor limits and a full /tmp still give an audited session.
struct ScarceCase {
    const char* name;
    const char* limit;  // shell text run before zcxsh
    bool fullTmp;
};

void PrintTo(const ScarceCase& c, std::ostream* os) { *os << c.name; }

class Scarce : public AuditBoundary, public ::testing::WithParamInterface<ScarceCase> {
protected:
    void TearDown() override {
        if (tmpMounted_) umount2("/tmp", MNT_DETACH);
        AuditBoundary::TearDown();
    }
    // A tiny tmpfs on /tmp, filled up; the daemon's directory stays reachable at its path.
    void FillTmp() {
        const int keep = open(daemon_.Directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(keep, 0);
        ASSERT_EQ(mount("zcxtest", "/tmp", "tmpfs", 0, "size=64k,mode=1777"), 0);
        tmpMounted_ = true;
        ASSERT_EQ(mkdir(daemon_.Directory().c_str(), 0755), 0);
        ASSERT_EQ(mount(("/proc/self/fd/" + std::to_string(keep)).c_str(), daemon_.Directory().c_str(), nullptr,
                        MS_BIND, nullptr),
                  0);
        close(keep);
        const int fill = open("/tmp/fill", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'x');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        EXPECT_LT(write(fill, block.data(), block.size()), 0) << "/tmp is not full";
        close(fill);
    }
    bool tmpMounted_ = false;
};

TEST_P(Scarce, AuditedSessionStillRuns) {
    StartDaemon();
    Configure(true);
    if (GetParam().fullTmp) FillTmp();
    const Outcome r = Play(AttackerShell(std::string(GetParam().limit) + "exec " + zcxtest::kInstalledShell +
                                         " -c 'echo SCARCE_$((4*4))'"),
                           {});
    EXPECT_EQ(r.status, 0) << r.screen << r.syslog;
    ASSERT_EQ(r.records, 1u) << r.syslog;
    EXPECT_TRUE(Has(r.record, "SCARCE_16")) << r.record;
}

INSTANTIATE_TEST_SUITE_P(Limits, Scarce,
                         ::testing::Values(ScarceCase{"sixteen_descriptors", "ulimit -n 16; ", false},
                                           ScarceCase{"full_tmp", "", true}),
                         [](const ::testing::TestParamInfo<ScarceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zcxsec
