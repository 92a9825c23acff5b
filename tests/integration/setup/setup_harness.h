// Running zcxsh-setup in the sandbox, and the sandbox a shell is put under audit in: cxd-dev at
// the daemon's socket, a multi-user runlevel and the test user's terminal.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "audited_login.h"
#include "cxd_dev_runner.h"
#include "sandbox.h"

namespace setuptest {

// Runs build/bin/zcxsh-setup with args, as root or as the default test user.
zcxtest::RunResult RunSetup(const std::vector<std::string>& args, bool asUser = false);
// A program as root in the sandbox (dpkg-divert, stat...): its status and output.
zcxtest::RunResult RunAsRoot(const std::vector<std::string>& argv);
// The value of a top-level member of a JSON object written by the tool: a string's text, or a
// literal (number, true, false, null) as written. "" when absent.
std::string JsonMember(const std::string& json, const std::string& name);

// Identity of a file: what disable must give back.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::string Text() const {
        return "dev " + std::to_string(device) + " ino " + std::to_string(inode) + " owner " +
               std::to_string(owner) + ":" + std::to_string(group) + " mode " +
               std::to_string(mode);
    }
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && owner == o.owner && group == o.group &&
               mode == o.mode;
    }
};
// lstat of path; a missing file has inode 0.
FileIdentity Identify(const std::string& path);
bool Exists(const std::string& path);  // lstat succeeds

class SetupTest : public zcxtest::SandboxTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // cxd-dev at the daemon's socket, answering the test user's and root's password records with
    // /bin/bash and everyone's audit level 2, plus `answers`.
    void StartDaemon(const std::string& answers = "");
    CxdDevRunner daemon_;
    std::unique_ptr<zcxtest::PrivateTerminals> terminals_;
};

}  // namespace setuptest
