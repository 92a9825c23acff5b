// Test sandbox: runs the real program at its real paths inside the test process's private mount
// namespace. main() (sandbox_main.cpp) enters the namespace before any test runs, so every mount
// made here vanishes with the process, even when a test fails or crashes.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zcxtest {

// The build's program directory (build/bin), where zcxsh, cxd-dev and the stand-ins are.
std::string BinDir();

struct TestUser {
    std::string name = "zcxtest";
    uid_t uid = 4242;
    gid_t gid = 4242;
    std::string home = "/home/zcxtest";
    std::string shell = "/bin/bash";
};

class SyslogCollector;

class Sandbox {
public:
    // Overlays /etc, /var, /usr and /run (writable, discarded at the end), mounts empty tmpfs on
    // /etc/zandrelcx, /etc/zandrelpq, /var/zandrelcx and /var/zandrelpq, writes a fixture
    // /etc/passwd holding root and the default test user, and copies the built zcxsh to the
    // installed-program path "/usr/share/zandrelpq/bin/zcxsh".
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Writes /etc/zandrelcx/zandrelcx.conf.
    void WriteConfig(const std::string& text);
    // Writes a file (parent directories are created), then sets mode and owner.
    void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644,
                   uid_t owner = 0, gid_t group = 0);
    // Adds a user to the fixture /etc/passwd (and /etc/group); creates the home directory.
    void AddUser(const TestUser& user);
    // Makes a directory of the host writable for this test through an overlay (for example
    // "/usr/bin" to create the "zcxx" link directory or a ".cxaudit" shell).
    void MakeWritable(const std::string& directory);
    // Mounts a fresh tmpfs on a directory (created under an overlay when missing).
    void MountTmpfs(const std::string& directory);
    // Creates the "zcxx" link directory beside a real shell, e.g. /usr/bin/zcxx/bash -> /usr/bin/bash.
    void AddZcxxLink(const std::string& realShell);
    // Writes the system's utmp database with one run-level record ('3', 'S', ...). Without one
    // (a new machine, a container) the runlevel is unknown and every session drops out.
    void SetRunlevel(char runlevel);
    // Binds a datagram socket at /dev/log (on an overlay of /dev) and drains it in the background,
    // as a syslog daemon would (a full socket would hold every writer).
    void ListenSyslog();
    // The next syslog datagram («<priority>...») not returned yet, or "" after the time-out.
    std::string NextSyslog(int timeoutMs = 2000);
    // Every datagram received so far.
    std::vector<std::string> SyslogRecords();
    // A scratch directory private to this test (on tmpfs).
    const std::string& Scratch() const { return scratch_; }
    const TestUser& DefaultUser() const { return user_; }

private:
    std::vector<std::string> mounts_;  // unmounted in reverse order
    int syslogFd_ = -1;
    std::unique_ptr<SyslogCollector> syslog_;
    std::vector<TestUser> users_;
    TestUser user_;
    std::string scratch_;
    void WritePasswd();
    void SetUpFixtures();
};

struct RunOptions {
    std::vector<std::string> argv;           // argv[0] included, passed exactly
    std::string program;                     // path executed; default BinDir() + "/zcxsh"
    std::map<std::string, std::string> env;  // the whole environment
    bool asUser = true;                      // drop to the default test user (else stay root)
    TestUser user;
    std::string stdinText;                   // written to the program's standard input (a pipe)
    std::string parentName;                  // run from a launcher process with this comm name
    int timeoutSeconds = 20;
    bool mayTimeOut = false;                 // otherwise a program still running then fails the test
};

struct RunResult {
    int status = -1;     // exit code, or 128 + signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Base fixture of integration tests: skips when the sandbox could not be entered (not root),
// otherwise gives each test a fresh Sandbox in `box`.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<Sandbox> box;
};

// Runs a program with pipes for its standard streams and collects its output.
RunResult Run(const RunOptions& options);

// A minimal environment for a login of `user`: HOME, USER, LOGNAME, PATH, SHELL, TERM.
std::map<std::string, std::string> LoginEnv(const TestUser& user);

// Drops privileges to `user` in the calling (child) process: groups, gid, uid. Exits 126 on failure.
void DropPrivileges(const TestUser& user);

}  // namespace zcxtest
