/*
 * Tests getAuditLevel, which resolves a user name to an audit level through a client context built
 * from configuration text, together with the skip-list and non-blocking checks. Each case writes
 * its configuration into a scratch directory through AuditLevelContext and calls the function
 * under test. Where wording matters, it reads the client log file back and searches it. The
 * expectations fix the resolution order: the skip list gives no_audit first. Then comes the level
 * list, which is nss.user.override.userlist when set and otherwise user.ignore. Then the conflict
 * level applies to users in both lists, and the alt-zone level applies to users in none.
 */
#include <gtest/gtest.h>

#include <string>

#include "lrpc2/client_context.h"
#include "policy_fixture.h"
#include "zcxfw/cx_auditlevel.h"

namespace {

// what labels the case, config is appended after the fixture's fixed settings, and level is the
// expected result.
struct LevelCase {
    const char* what;
    std::string config;
    const char* user;
    int level;
};

// Lets gtest print a failing parameter as its description instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const LevelCase& c) { return out << c.what; }

// Every case points "user.ignore" at a list of its own: its default names a host file.
class GetAuditLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(GetAuditLevel, ResolvesConfiguredLevel) {
    const LevelCase& c = GetParam();
    policytest::ScratchDir dir;
    std::string config = c.config;
    // The search is for the exact text "user.ignore =", so a user.ignore.audit.level line does not
    // count. Cases that don't set the list get one pointing at a file that does not exist in the
    // scratch directory, so the host's default list never affects the result.
    if (config.find("user.ignore =") == std::string::npos) {
        config += "user.ignore = file:" + dir.path() + "/absent.lst\n";
    }
    policytest::AuditLevelContext ctx(dir, config);
    // The client log is printed on failure to show which resolution step was taken.
    EXPECT_EQ(getAuditLevel(ctx.get(), c.user), c.level) << ctx.log();
}

// In "numeric level 2", the entry bob:2 carries an invalid level and falls back to the override
// level no_audit, giving 1. In the conflict case, carol is in the override userlist without a
// level and also in user.ignore, so she gets the conflict default 0, or keeps 3 when compat is on.
// An entry of only digits is taken as a uid, so user "1005" matches no name and gets the alt-zone
// 3.
INSTANTIATE_TEST_SUITE_P(
    Configurations, GetAuditLevel,
    ::testing::Values(
        LevelCase{"no configuration defers to the directory", "", "alice", 3},
        LevelCase{"level name compared after lower-casing", "user.ignore = bob:AUDIT_REQUIRED\n",
                  "bob", 2},
        LevelCase{"unlisted user gets the alt zone level", "user.ignore = bob:AUDIT_REQUIRED\n",
                  "alice", 3},
        LevelCase{"numeric level 2 is invalid and gives the override level",
                  "nss.user.override.userlist = bob:2\nnss.user.override.auditlevel = no_audit\n",
                  "bob", 1},
        LevelCase{"malformed uid still matches", "user.ignore = bob:no_audit:x\n", "bob", 1},
        LevelCase{"level-3 user also in user.ignore gets the conflict level",
                  "nss.user.override.userlist = carol\nuser.ignore = carol\n", "carol", 0},
        LevelCase{"compat keeps use_sysrights for a conflicting user",
                  "nss.user.override.userlist = carol\nuser.ignore = carol\n"
                  "nss.audit.compat = true\n",
                  "carol", 3},
        LevelCase{"conflict level from the configuration",
                  "user.ignore = carol\nnss.user.conflict.auditlevel = audit_required\n", "carol",
                  2},
        LevelCase{"unlisted user is no conflict", "nss.user.override.userlist = carol\n"
                                                  "user.ignore = carol\n",
                  "dave", 3},
        LevelCase{"skip list wins over every list",
                  "cxsh.user.skiplist = erin\nuser.ignore = erin:audit_required\n", "erin", 1},
        LevelCase{"skip list compares case-sensitively", "cxsh.user.skiplist = Alice\n", "alice",
                  3},
        LevelCase{"skip list match", "cxsh.user.skiplist = Alice\n", "Alice", 1},
        LevelCase{"override list compares case-sensitively",
                  "user.ignore = Frank:audit_required\n", "frank", 3},
        LevelCase{"alt zone level from the configuration",
                  "nss.alt.zone.auditlevel = audit_required\n", "alice", 2},
        LevelCase{"first matching entry wins",
                  "nss.user.override.userlist = gina:no_audit gina:audit_required\n", "gina", 1},
        LevelCase{"override userlist replaces user.ignore as the level list",
                  "nss.user.override.userlist = hank:audit_required\n"
                  "user.ignore = hank:no_audit\n",
                  "hank", 2},
        LevelCase{"user.ignore.audit.level serves entries without level",
                  "user.ignore.audit.level = audit_required\nuser.ignore = ivan\n", "ivan", 2},
        LevelCase{"entry naming only a uid matches no name",
                  "user.ignore = 1005:no_audit\n", "1005", 3},
        LevelCase{"not_set entry is parsed as a name", "user.ignore = not_set:audit_required\n",
                  "not_set", 2},
        LevelCase{"empty user name is not audited", "", "", 1}));

// A null name gives CXAL_NO_AUDIT, matching the empty-name case in the table.
TEST(GetAuditLevelNoUser, NullNameIsNotAudited) {
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx(dir, "");
    EXPECT_EQ(getAuditLevel(ctx.get(), nullptr), CXAL_NO_AUDIT);
}

// A file: value reads the list from a file, one entry per line. user.ignore = nobody keeps the
// host's default list out of the lookup.
TEST(GetAuditLevelListFile, ReadsOverrideListFromFile) {
    policytest::ScratchDir dir;
    std::string list = dir.write("levels.lst", "jane:audit_required\nkurt:no_audit\n");
    policytest::AuditLevelContext ctx(dir, "nss.user.override.userlist = file:" + list +
                                               "\nuser.ignore = nobody\n");
    EXPECT_EQ(getAuditLevel(ctx.get(), "jane"), 2);
    EXPECT_EQ(getAuditLevel(ctx.get(), "kurt"), 1);
}

// The same list written with mode 0666 is not read, so jane falls through to the alt-zone default
// 3 instead of no_audit.
TEST(GetAuditLevelListFile, WorldWritableListIsNotRead) {
    policytest::ScratchDir dir;
    std::string list = dir.write("levels.lst", "jane:no_audit\n", 0666);
    policytest::AuditLevelContext ctx(dir, "nss.user.override.userlist = file:" + list +
                                               "\nuser.ignore = nobody\n");
    EXPECT_EQ(getAuditLevel(ctx.get(), "jane"), 3) << ctx.log();
}

TEST(GetAuditLevelLog, FoundUserLogsEachStep) {
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx(dir, "user.ignore = bob:AUDIT_REQUIRED\n");
    ASSERT_EQ(getAuditLevel(ctx.get(), "bob"), 2);
    std::string log = ctx.log();
    const char* lines[] = {
        "Reading auditlevel from <user.ignore> list (default file:/etc/zandrelpq/user.ignore)",
        "User bob found in user.ignore list with audit level audit_required",
        "user bob found, effective audit level: audit_required",
    };
    // Each search starts at the previous match, so the three lines must appear in this order; a
    // reordered log fails the test.
    size_t position = 0;
    for (const char* line : lines) {
        size_t at = log.find(line, position);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        position = at;
    }
}

// With the list file missing, the lookup and the conflict check each log the absence, and zoe ends
// at the alt-zone level. uid -1 in the message means no uid was known for her.
TEST(GetAuditLevelLog, MissingListAndConflictAreLogged) {
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx(dir, "user.ignore = file:" + dir.path() + "/absent.lst\n");
    ASSERT_EQ(getAuditLevel(ctx.get(), "zoe"), 3);
    std::string log = ctx.log();
    EXPECT_NE(log.find("No user.ignore list value for checking user zoe OR uid -1, use alt zone "
                       "audit level use_sysrights"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("No user.ignore list value for checking conflicting user zoe"),
              std::string::npos);
    EXPECT_NE(log.find("user zoe not found, effective audit level: use_sysrights"),
              std::string::npos);
}

TEST(GetAuditLevelLog, SkippedUserIsLogged) {
    policytest::ScratchDir dir;
    // The skip list is split on the comma and blank, so ben is found as the second entry.
    policytest::AuditLevelContext ctx(dir, "cxsh.user.skiplist = amy, ben\n");
    ASSERT_EQ(getAuditLevel(ctx.get(), "ben"), 1);
    EXPECT_NE(ctx.log().find("user ben is in skip username list, It will not be audited."),
              std::string::npos);
    EXPECT_NE(ctx.log().find("User ben is in cxsh.user.skiplist list, use audit level no_audit"),
              std::string::npos);
}

TEST(SkipList, MissingListFileIsReportedAndSkipsNobody) {
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx(dir, "cxsh.user.skiplist = file:" + dir.path() +
                                               "/absent.lst\n");
    ClientContext* c = ctx.get();
    // A result of 1 means amy is not skipped; a missing list file is logged as an error rather
    // than skipping anyone.
    EXPECT_EQ(isAuditUserSkipList(c->props, c->log, "amy"), 1);
    EXPECT_NE(ctx.log().find("Error in parsing cxsh.user.skiplist because file does not exist."),
              std::string::npos)
        << ctx.log();
}

// One ZCXIsNonBlockingUser case: list is the user.ignore value, and expected tells whether user
// counts as non-blocking.
struct NonBlockingCase {
    const char* what;
    std::string list;
    const char* user;
    bool expected;
};

// Names in user.ignore match case-sensitively. An all-digit entry is treated as a uid, so it never
// matches a name even when the strings are equal.
TEST(NonBlockingUser, MatchesUserIgnoreByName) {
    const NonBlockingCase cases[] = {
        {"listed", "alice bob:no_audit", "bob", true},
        {"not listed", "alice bob:no_audit", "carol", false},
        {"case differs", "Alice", "alice", false},
        {"uid entry is no name", "1001", "1001", false},
    };
    for (const auto& c : cases) {
        // A fresh directory and context for each case keep one case's log lines out of the next
        // case's search.
        policytest::ScratchDir dir;
        policytest::AuditLevelContext ctx(dir, "user.ignore = " + c.list + "\n");
        EXPECT_EQ(ZCXIsNonBlockingUser(ctx.get(), c.user), c.expected) << c.what;
        std::string line = std::string("ZCXIsNonBlockingUser: user ") + c.user + " is " +
                           (c.expected ? "non-blocking" : "blocking") + " type.";
        EXPECT_NE(ctx.log().find(line), std::string::npos) << c.what << "\n" << ctx.log();
    }
}

// A missing user.ignore file makes every user blocking, and the lookup logs the absence.
TEST(NonBlockingUser, MissingListMeansBlocking) {
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx(dir, "user.ignore = file:" + dir.path() + "/absent\n");
    EXPECT_FALSE(ZCXIsNonBlockingUser(ctx.get(), "alice"));
    EXPECT_NE(ctx.log().find("No user.ignore list value for checking user alice"),
              std::string::npos);
}

// ZCXIsNonBlockingUID reads uid.ignore, where the uid may stand in the first field or in the third
// after a level. Name-only entries carry uid -1, yet they do not match a lookup for -1.
TEST(NonBlockingUid, MatchesUidIgnoreByUid) {
    const struct {
        const char* what;
        const char* list;
        long uid;
        bool expected;
    } cases[] = {
        {"uid in first field", "1001 1002:no_audit", 1002, true},
        {"uid in third field", "alice:no_audit:1003", 1003, true},
        {"other uid", "1001", 1004, false},
        {"name-only entry matches no uid", "alice", -1, false},
    };
    for (const auto& c : cases) {
        policytest::ScratchDir dir;
        policytest::AuditLevelContext ctx(dir, std::string("uid.ignore = ") + c.list + "\n");
        EXPECT_EQ(ZCXIsNonBlockingUID(ctx.get(), c.uid), c.expected) << c.what;
        std::string line = "ZCXIsNonBlockingUID: uid " + std::to_string(c.uid) + " is " +
                           (c.expected ? "non-blocking" : "blocking") + " type.";
        EXPECT_NE(ctx.log().find(line), std::string::npos) << c.what << "\n" << ctx.log();
    }
}

}  // namespace
