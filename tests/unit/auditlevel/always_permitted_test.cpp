/*
 * Tests which logins an APU list file grants through three readers: a CProperties2 configuration,
 * a Properties2Handle store and an audit-level context, each pointed at the list by
 * kApuListPathKey. Each case writes the list with a chosen content, mode and owner, expects the
 * same answer from all three readers, and expects a verdict line in the context's log. Further
 * tests check the always-allowed user list read from a configuration file and the removal of the
 * continuation marker, using RecordCapture to inspect logged text.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "policy_fixture.h"
#include "props/properties2.h"
#include "zcxfw/cx_common.h"
#include "zfw/log.h"
#include "zfw/properties.h"

namespace {

// An APU file in the scratch directory, owned by uid `owner`.
struct ApuFile {
    std::string content;
    mode_t mode = 0644;
    uid_t owner = 0;
};

class AlwaysPermitted : public ::testing::Test {
protected:
    void SetUp() override {
        // chown to other uids needs root, so without it the whole fixture is skipped.
        if (geteuid() != 0) GTEST_SKIP() << "ownership checks need root";
    }
    // The debug level each check sets is returned to kInherited, so it does not outlast the test.
    void TearDown() override { logger.setLevel(zfw::kInherited); }

    std::string writeApu(const ApuFile& file) {
        std::string path = dir.write("apu.lst", file.content, file.mode);
        // The group is always 0; a failed chown marks the test as failed but still returns the
        // path.
        EXPECT_EQ(chown(path.c_str(), file.owner, 0), 0);
        return path;
    }
    // Every reader of the list: through the configuration object, through a store of the
    // caller's (the session's) and through a context.
    void expectBoth(const std::string& path, const char* user, bool expected, const char* what) {
        CProperties2 config;
        std::string confPath = dir.write("object.conf", std::string(kApuListPathKey) + "=" + path + "\n");
        ASSERT_EQ(config.load(confPath.c_str(), true), 0);
        logger.setLevel(zfw::LVL_DEBUG);  // loading reconfigures the loggers
        EXPECT_EQ(IsAlwaysPermittedLoginWith(logger, config, user), expected) << what;

        Properties2Handle* store = nullptr;
        // The store is released after its check; the context below gets the same key, written with
        // spaces around '='.
        ASSERT_EQ(newPropsFromFile(&store, confPath.c_str(), PROPS_MODE_KEEP_REFS), 0);
        EXPECT_EQ(IsAlwaysPermittedLoginFrom(logger, store, user), expected) << what;
        deleteProps(store);
        logger.setLevel(zfw::LVL_DEBUG);

        policytest::AuditLevelContext ctx(dir, std::string(kApuListPathKey) + " = " + path + "\n");
        EXPECT_EQ(ZCXIsAlwaysPermittedLogin(ctx.get(), user), expected) << what;
        // When the context could not open the list and refused, no verdict line is required. In
        // every other case its log must say "user <name> always permitted login: yes" or "no".
        if (expected || ctx.log().find("Cannot open APU list file") == std::string::npos) {
            std::string verdict = std::string("user ") + user + " always permitted login: " +
                                  (expected ? "yes" : "no");
            EXPECT_NE(ctx.log().find(verdict), std::string::npos) << what << "\n" << ctx.log();
        }
    }

    policytest::ScratchDir dir;
    zfw::Logger& logger = zfw::Logger::get("zcx.test.policy");
};

// A named line grants only with exactly six colons: "alice:x:1001" has two and "…:/bin/sh:" has
// seven, and both refuse. Text after the last colon does not matter ("alice:::::: " grants), but
// the everyone line must match exactly, so a trailing space refuses it. Comments, empty lines and
// a missing final newline do not stop the search.
TEST_F(AlwaysPermitted, LineRules) {
    const struct {
        const char* what;
        const char* content;
        const char* user;
        bool expected;
    } cases[] = {
        {"full line grants", "alice:x:1001:1001::/home/alice:/bin/sh\n", "alice", true},
        {"two colons grant nobody", "alice:x:1001\n", "alice", false},
        {"seven colons grant nobody", "alice:x:1001:1001::/home/alice:/bin/sh:\n", "alice", false},
        {"empty name ignored", ":x:1:1:::\n", "", false},
        {"other user", "alice:x:1001:1001::/home/alice:/bin/sh\n", "bob", false},
        {"names compare case-sensitively", "Alice:x:1:1:::\n", "alice", false},
        {"everyone line grants an unknown user", "+::::::\n", "nosuchuser", true},
        {"everyone line needs exactly its text", "+:::::: \n", "nosuchuser", false},
        {"later line found", "bob:x:1:1:::\n#c\n\nalice:::::: \n", "alice", true},
        {"last line without newline", "alice::::::", "alice", true},
    };
    for (const auto& c : cases) {
        std::string path = writeApu({c.content});
        expectBoth(path, c.user, c.expected, c.what);
    }
}

// Owner 0 and owner 4 are accepted, while 1000 and 5 are refused. A world-writable mode, a
// symbolic link, a second hard link or a missing file refuse even the everyone line.
TEST_F(AlwaysPermitted, UnsafeFileGrantsNobody) {
    const struct {
        const char* what;
        ApuFile file;
    } cases[] = {
        {"owned by uid 1000", {"+::::::\n", 0644, 1000}},
        {"owned by uid 5", {"+::::::\n", 0644, 5}},
        {"world-writable", {"+::::::\n", 0666, 0}},
    };
    for (const auto& c : cases) {
        std::string path = writeApu(c.file);
        expectBoth(path, "alice", false, c.what);
    }
    // Its own check runs while it still has one name; it then serves as the target of both links.
    std::string target = writeApu({"+::::::\n", 0644, 4});
    expectBoth(target, "alice", true, "owned by uid 4");
    std::string link = dir.path() + "/apu-link.lst";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    expectBoth(link, "alice", false, "symbolic link");
    std::string hardLink = dir.path() + "/apu-hard.lst";
    // ::link names the system call, since the local string `link` hides it. After this call the
    // file has two names, and reading it through the second name must refuse.
    ASSERT_EQ(::link(target.c_str(), hardLink.c_str()), 0);
    expectBoth(hardLink, "alice", false, "second hard link");
    expectBoth(dir.path() + "/absent.lst", "alice", false, "missing file");
}

// The everyone line comes first, so carol, listed nowhere, is granted; the capture must hold the
// list path and the everyone message.
TEST_F(AlwaysPermitted, EveryoneLineStopsReadingAndIsLogged) {
    std::string path = writeApu({"+::::::\nalice:x:1:1:::\n"});
    policytest::RecordCapture records;
    CProperties2 config;
    std::string confPath = dir.write("object.conf", std::string(kApuListPathKey) + "=" + path + "\n");
    ASSERT_EQ(config.load(confPath.c_str(), true), 0);
    logger.setLevel(zfw::LVL_DEBUG);
    EXPECT_TRUE(IsAlwaysPermittedLoginWith(logger, config, "carol"));
    EXPECT_TRUE(records.contains("The path of apu.lst is " + path));
    EXPECT_TRUE(records.contains("All local users are APU."));
}

TEST_F(AlwaysPermitted, OpenFailureIsLoggedWithSecurityStatus) {
    // An owner of uid 1000 makes the list unusable, so both readers refuse and log the status
    // text.
    std::string path = writeApu({"alice::::::\n", 0644, 1000});
    policytest::RecordCapture records;
    CProperties2 config;
    std::string confPath = dir.write("object.conf", std::string(kApuListPathKey) + "=" + path + "\n");
    ASSERT_EQ(config.load(confPath.c_str(), true), 0);
    logger.setLevel(zfw::LVL_DEBUG);
    EXPECT_FALSE(IsAlwaysPermittedLoginWith(logger, config, "alice"));
    EXPECT_TRUE(records.contains("(security status=2)"));

    policytest::AuditLevelContext ctx(dir, std::string(kApuListPathKey) + " = " + path + "\n");
    EXPECT_FALSE(ZCXIsAlwaysPermittedLogin(ctx.get(), "alice"));
    EXPECT_NE(ctx.log().find("Cannot open APU list file: "), std::string::npos) << ctx.log();
    EXPECT_NE(ctx.log().find("(security status=2)"), std::string::npos);
}

// The tail of a line longer than the line limit must not be read as a line of its own.
TEST_F(AlwaysPermitted, TailOfOverlongLineGrantsNobody) {
    // The 1023 bytes of padding push "mallory::::::" past the reader's line limit; read on its
    // own, that tail would be a valid grant line.
    std::string padding(1023, 'x');
    std::string path = writeApu({padding + "mallory::::::\n"});
    expectBoth(path, "mallory", false, "overlong line tail");
    path = writeApu({padding + "+::::::\n"});
    expectBoth(path, "mallory", false, "overlong line tail granting everyone");
    // A NUL byte early in the line must not make the reader lose count of what it consumed.
    path = writeApu({std::string("x\0", 2) + std::string(1021, 'x') + "mallory::::::\n"});
    expectBoth(path, "mallory", false, "overlong line with a NUL byte");
}

// A missing file or missing key allows root alone. A list replaces that default, so "alice, bob"
// refuses root. Empty and null names never pass.
TEST(AlwaysAllowedUser, ListFromConfigurationOrRoot) {
    policytest::ScratchDir dir;
    std::string absent = dir.path() + "/absent.conf";
    std::string listed = dir.write("listed.conf", "cxsh.user.alwaysallowed.list = alice, bob\n");
    std::string other = dir.write("other.conf", "log = INFO\n");
    const struct {
        const std::string& config;
        const char* user;
        bool expected;
    } cases[] = {
        {absent, "root", true},  {absent, "alice", false},  {listed, "alice", true},
        {listed, "bob", true},   {listed, "root", false},   {other, "root", true},
        {listed, "", false},     {absent, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAlwaysAllowedUserIn(c.config.c_str(), c.user), c.expected)
            << c.config << " " << c.user;
    }
    EXPECT_FALSE(IsAlwaysAllowedUserIn(absent.c_str(), nullptr));
}

// The store falls back to the default list when the named list file cannot be used.
TEST(AlwaysAllowedUser, MissingListFileIsReportedAndLeavesTheDefault) {
    // A "file:" value naming a missing file is logged by the util.properties logger and leaves the
    // default, which allows root alone.
    policytest::ScratchDir dir;
    std::string config = dir.write(
        "zandrelcx.conf", "cxsh.user.alwaysallowed.list = file:" + dir.path() + "/absent.lst\n");
    zfw::Logger& logger = zfw::Logger::get("util.properties");
    logger.setLevel(zfw::LVL_INFO);
    policytest::RecordCapture records;
    EXPECT_TRUE(IsAlwaysAllowedUserIn(config.c_str(), "root"));
    EXPECT_FALSE(IsAlwaysAllowedUserIn(config.c_str(), "alice"));
    EXPECT_TRUE(records.contains(
        "Error in parsing cxsh.user.alwaysallowed.list because file does not exist."));
    logger.setLevel(zfw::kInherited);
}

// Removal counts as done when the marker is absent or was deleted, and as failed when something
// unremovable stands there; each outcome logs its own text.
TEST(ContinuationMarker, RemovalReportsWhetherItIsGone) {
    policytest::ScratchDir dir;
    zfw::Logger& logger = zfw::Logger::get("zcx.test.marker");
    logger.setLevel(zfw::LVL_INFO);
    policytest::RecordCapture records;

    std::string marker = dir.path() + "/marker";
    EXPECT_TRUE(DeleteContWithoutCxdFileAt(logger, marker.c_str()));
    EXPECT_TRUE(records.contains("File " + marker + " does not exist."));

    dir.write("marker", "");
    EXPECT_TRUE(DeleteContWithoutCxdFileAt(logger, marker.c_str()));
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_TRUE(records.contains("Succeeded to delete file " + marker + " ."));

    // A directory in its place cannot be unlinked.
    ASSERT_EQ(mkdir(marker.c_str(), 0755), 0);
    // unlink cannot remove a directory, so the call reports failure and logs the errno.
    EXPECT_FALSE(DeleteContWithoutCxdFileAt(logger, marker.c_str()));
    EXPECT_TRUE(records.contains("Failed to delete file " + marker + " ! Errno: "));
    logger.setLevel(zfw::kInherited);
}

}  // namespace
