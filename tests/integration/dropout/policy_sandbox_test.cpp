// Runlevel detection, rc scripts and audit-trail events against the real fixed paths, inside the
// sandbox's private mount namespace.
#include <gtest/gtest.h>
#include <paths.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "read_file.h"
#include "sandbox.h"
#include "zcxfw/audit_trail_proxy_libloader.h"
#include "zcxfw/cx_runlevel.h"
#include "zfw/log.h"

namespace {

// Runs the runlevel functions inside the test process itself, against the real utmp path and
// runlevel program path of the sandbox's mount namespace.
class RunlevelSandboxTest : public zcxtest::SandboxTest {
  protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        // Without a sandbox there is nothing to remove or write.
        if (!box) return;
        // A new machine has no utmp database at all.
        unlink(_PATH_UTMP);
        // Lives in scratch space, so the program script can append to it.
        programLog_ = box->Scratch() + "/program-ran";
    }
    // The runlevel program: notes that it ran, then ends as the script says.
    void InstallProgram(const std::string& ending) {
        // The script's last command decides how it ends: an exit status, or a signal.
        box->WriteFile(kRunlevelProgramPath,
                       "#!/bin/sh\necho ran >> " + programLog_ + "\n" + ending + "\n", 0755);
    }
    // The log is never cleared between cases, so any content means the program ran at least once
    // during the test.
    bool ProgramRan() const { return !zcxtest::ReadFile(programLog_).empty(); }
    std::string programLog_;
};

TEST_F(RunlevelSandboxTest, UtmpRecordDecidesWithoutTheProgram) {
    struct {
        char character;
        int runlevel;
        bool multiUser;
    } const cases[] = {{'S', 1, false}, {'3', 3, true}, {'5', 5, true}, {'1', 1, false}};
    // The program would answer 3, but it must never run while utmp has a record.
    InstallProgram("exit 3");
    for (const auto& c : cases) {
        box->SetRunlevel(c.character);
        EXPECT_EQ(GetCurrentRunlevelFromUtmp(), c.runlevel) << c.character;
        const int current = GetCurrentRunlevel(false);
        EXPECT_EQ(current, c.runlevel) << c.character;
        EXPECT_EQ(IsMultiUserRunlevel(current), c.multiUser) << c.character;
    }
    EXPECT_FALSE(ProgramRan());
}

TEST_F(RunlevelSandboxTest, WithoutUtmpTheProgramIsAsked) {
    struct {
        const char* ending;
        int runlevel;
    } const cases[] = {{"exit 3", 3}, {"exit 12", -1}, {"kill -TERM $$", -1}, {"exit 1", 1}};
    for (const auto& c : cases) {
        InstallProgram(c.ending);
        EXPECT_EQ(GetCurrentRunlevelFromSystemd(), c.runlevel) << c.ending;
        EXPECT_EQ(GetCurrentRunlevel(false), c.runlevel) << c.ending;
    }
    EXPECT_TRUE(ProgramRan());
}

TEST_F(RunlevelSandboxTest, EveryMethodFailingMeansNotMultiUser) {
    // No utmp, no runlevel program, no daemon link: every method is unknown, so is the second try.
    EXPECT_LT(GetCurrentRunlevel(true), 0);
    // -1 stands for an unknown runlevel and counts as not multi-user.
    EXPECT_FALSE(IsMultiUserRunlevel(-1));
}

TEST_F(RunlevelSandboxTest, DaemonIsAskedWhenTheOthersFail) {
    // Static so that the lambda below, which captures nothing, can record the argument it was
    // called with.
    static int tries;
    CxdRunlevelLink link;
    link.checkAvailable = [](int t) { return tries = t, 0; };
    link.queryRunlevel = [] { return 4; };
    SetCxdRunlevelLink(link);
    box->WriteConfig("cxd.watch.check.frequency=0\n");
    InstallProgram("exit 12");
    // The program exits 12 and false does not reach the daemon link, so the result is -1; with
    // true the link's answer 4 is used.
    EXPECT_EQ(GetCurrentRunlevel(false), -1);
    EXPECT_EQ(GetCurrentRunlevel(true), 4);
    // After frequency 0 is configured, the value passed to checkAvailable is expected to be 0.
    EXPECT_EQ(tries, 0);
    // Resets the link to an empty one so later tests cannot reach these stubs.
    SetCxdRunlevelLink(CxdRunlevelLink{});
}

class RcScriptSandboxTest : public zcxtest::SandboxTest {};

TEST_F(RcScriptSandboxTest, ScriptsUnderTheRcLocations) {
    box->WriteFile("/etc/rc.d/init.d/network", "#!/bin/sh\n", 0755);
    box->WriteFile("/etc/init.d/rc", "#!/bin/sh\n", 0755);
    box->WriteFile("/etc/init.d/rcS.sh", "#!/bin/bash\n", 0755);
    // The literal is split in two because 'E' is a hex digit: written as one piece, "\x7fE" would
    // be read as a single escape.
    box->WriteFile("/etc/rc.d/init.d/binary",
                   "\x7f"
                   "ELF",
                   0755);
    // Like the binary, this file does not begin with a "#!" line, and it is rejected.
    box->WriteFile("/etc/rc.d/init.d/short", "#", 0755);
    box->WriteFile("/etc/init.d/ssh", "#!/bin/sh\n", 0755);
    box->WriteFile(box->Scratch() + "/network", "#!/bin/sh\n", 0755);
    std::filesystem::create_symlink("/etc/rc.d/init.d/network", box->Scratch() + "/link-to-rc");
    // A link under /etc/rc.d that resolves outside it is rejected, because the resolved path
    // decides.
    std::filesystem::create_symlink(box->Scratch() + "/network", "/etc/rc.d/link-out");
    struct {
        std::string path;
        bool rcScript;
    } const cases[] = {
        {"/etc/rc.d/init.d/network", true},
        {"/etc/rc.d/../rc.d/init.d/./network", true},
        {"/etc/init.d/rc", true},
        {"/etc/init.d/rcS.sh", true},
        {"/etc/rc.d/init.d/binary", false},
        {"/etc/rc.d/init.d/short", false},
        {"/etc/init.d/ssh", false},  // not under /etc/init.d/rc
        {box->Scratch() + "/network", false},
        {box->Scratch() + "/link-to-rc", true},  // judged by the resolved path
        {"/etc/rc.d/link-out", false},
        {"/etc/rc.d/init.d/absent", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRcScript(c.path.c_str()), c.rcScript) << c.path;
}

class Collector : public zfw::RecordSink {
  public:
    // The level is ignored; each record becomes one line, so Saw can search everything logged
    // since the last Clear.
    void write(int, const std::string& text) override { text_ += text + "\n"; }
    bool Saw(const std::string& needle) const { return text_.find(needle) != std::string::npos; }
    void Clear() { text_.clear(); }

  private:
    std::string text_;
};

class AuditTrailSandboxTest : public zcxtest::SandboxTest {};

// One process-wide loader lives through the whole sequence, as it does in the shell.
TEST_F(AuditTrailSandboxTest, LoaderRetriesUntilACompatibleLibraryIsInstalled) {
    const std::string record = box->Scratch() + "/events";
    setenv("ZCX_AT_PROXY_RECORD", record.c_str(), 1);
    Collector log;
    // Debug level makes the loader's failure details reach the collector.
    zfw::Logger::get("atproxy.libloader").setLevel(zfw::LVL_DEBUG);
    zfw::RecordSink* previous = zfw::Logger::setRecordSink(&log);
    // The directory may not exist yet. The copy goes to a staged name, and rename then replaces
    // the fixed path in one step, so that path never holds a half-copied library.
    const auto install = [&](const char* source) {
        std::filesystem::create_directories("/usr/share/zandrelpq/lib64");
        std::filesystem::copy_file(source, "/usr/share/zandrelpq/lib64/staged.so",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename("/usr/share/zandrelpq/lib64/staged.so",
                                kAuditTrailProxyLibraryPath);
    };
    const auto send = [] {
        SendAuditTrailEvent(kAuditTrailSessionCategory, kAuditTrailSessionEvent,
                            kAuditTrailTextParam, "sshd", kAuditTrailTextParam, "/dev/pts/7", 0);
    };

    // No library is installed yet, so the first send logs a failed lookup.
    send();
    EXPECT_TRUE(log.Saw(
        "Failed to locate audit trail proxy library /usr/share/zandrelpq/lib64/libat_proxy.so"));
    EXPECT_TRUE(log.Saw("Audit trail proxy library is unavailable."));

    install(STAND_IN_AT_PROXY_OLD);
    log.Clear();
    send();
    EXPECT_TRUE(log.Saw("but the audit trail proxy library is 0.9.0."));
    EXPECT_TRUE(log.Saw("Audit trail proxy library is unavailable."));
    // The refused library never receives the event.
    EXPECT_EQ(zcxtest::ReadFile(record), "");

    // The same loader that failed twice now loads the new library, so an earlier failure does not
    // stop later attempts.
    install(STAND_IN_AT_PROXY);
    log.Clear();
    send();
    send();
    EXPECT_FALSE(log.Saw("unavailable"));
    // The line names root and this test process's pid, because the events come from the test
    // process itself. Two sends give two identical lines.
    const std::string line = "Zandrel Suite\tZandrel Commands\t200\troot\t" +
                             std::to_string(getpid()) + "\t0,0,0,0\t8:sshd\t8:/dev/pts/7\n";
    EXPECT_EQ(zcxtest::ReadFile(record), line + line);

    // Restores the previous sink and removes the variable, so later tests do not log into this
    // collector or record events.
    zfw::Logger::setRecordSink(previous);
    unsetenv("ZCX_AT_PROXY_RECORD");
}

}  // namespace
