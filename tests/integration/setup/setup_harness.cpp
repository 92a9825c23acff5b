/*
 * Helpers shared by the setup tests: RunSetup and RunAsRoot start a program through zcxtest::Run
 * with only a fixed PATH, JsonMember pulls one member out of JSON text by plain string search, and
 * Identify and Exists look at a path with lstat. SetupTest builds on the sandbox fixture; SetUp
 * sets runlevel 3, listens to syslog, creates private terminals and points the fake daemon at its
 * socket. StartDaemon may only be called after SetUp, and TearDown stops that daemon before the
 * terminals and the sandbox are released.
 */
#include "setup_harness.h"

#include <sys/stat.h>

namespace setuptest {

// argv[0] is always "zcxsh-setup" with the caller's arguments after it; asUser chooses whether the
// run leaves root, and a run is limited to 60 s.
zcxtest::RunResult RunSetup(const std::vector<std::string>& args, bool asUser) {
    zcxtest::RunOptions options;
    options.program = zcxtest::BinDir() + "/zcxsh-setup";
    options.argv = {"zcxsh-setup"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    options.asUser = asUser;
    options.timeoutSeconds = 60;
    return zcxtest::Run(options);
}

zcxtest::RunResult RunAsRoot(const std::vector<std::string>& argv) {
    zcxtest::RunOptions options;
    // at(0) throws on an empty argv instead of reading past it.
    options.program = argv.at(0);
    options.argv = argv;
    options.env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    options.asUser = false;
    return zcxtest::Run(options);
}

// No real parsing: the first "name": anywhere in the text wins, and it must have no space before
// the value. A missing member gives "". An unquoted value is returned as written up to ',', '}' or
// ']', so "uid":4242, gives "4242" and null gives "null".
std::string JsonMember(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (json[at] != '"') {
        // With no delimiter, end is npos and substr takes the rest of the text.
        const size_t end = json.find_first_of(",}]", at);
        return json.substr(at, end - at);
    }
    std::string value;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            const char next = json[++i];
            // Only \n and \t are translated; any other escaped character is kept as itself, so \"
            // gives ".
            value += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            value += json[i];
        }
    }
    return value;
}

FileIdentity Identify(const std::string& path) {
    FileIdentity id;
    struct stat st;
    // lstat describes a symlink itself; on failure the default-constructed identity is returned.
    if (lstat(path.c_str(), &st) != 0) return id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.owner = st.st_uid;
    id.group = st.st_gid;
    id.mode = st.st_mode;
    return id;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void SetupTest::SetUp() {
    zcxtest::SandboxTest::SetUp();
    if (IsSkipped()) return;
    box->SetRunlevel('3');
    box->ListenSyslog();
    terminals_ = std::make_unique<zcxtest::PrivateTerminals>();
    daemon_.SetSocketPath(zcxtest::kDaemonSocket);
}

void SetupTest::TearDown() {
    daemon_.Stop();
    terminals_.reset();
    zcxtest::SandboxTest::TearDown();
}

void SetupTest::StartDaemon(const std::string& answers) {
    zcxtest::TestUser root;
    root.name = "root";
    root.uid = 0;
    root.gid = 0;
    root.home = "/root";
    // The answers hold passwd lines for the default user and for root, then the caller's own
    // lines, then fixed auditlevel and runlevel lines. ASSERT_TRUE only leaves StartDaemon, so the
    // caller keeps running after a failed start.
    ASSERT_TRUE(daemon_.Start({}, zcxtest::PasswdAnswer(box->DefaultUser(), "/bin/bash") +
                                      zcxtest::PasswdAnswer(root, "/bin/bash") + answers +
                                      "auditlevel * 2\nrunlevel 3\n"));
}

}  // namespace setuptest
