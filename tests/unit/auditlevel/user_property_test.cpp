/*
 * Tests parseUserProperty, which splits a list entry of the form name:level:uid:type into a
 * UserProperty record. The fixture sets the override level to no_audit, so an entry with a missing
 * or invalid level visibly gets 1. The cases check blank trimming, case-insensitive level and type
 * words, and uid ranges. They also check that malformed entries still return 0 but log a warning
 * containing the raw entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "policy_fixture.h"
#include "zcxfw/cx_auditlevel.h"

namespace {

// uid is -1 where the entry gives no valid uid, and malformed means the warning line is expected
// in the log.
struct EntryCase {
    const char* entry;
    const char* name;
    int level;
    long uid;
    int type;
    bool malformed;
};

std::ostream& operator<<(std::ostream& out, const EntryCase& c) { return out << c.entry; }

// The override level is set to no_audit so that "fell back to the override level" is visible.
class ParseUserProperty : public ::testing::TestWithParam<EntryCase> {
protected:
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx{dir, "nss.user.override.auditlevel = no_audit\n"};
};

TEST_P(ParseUserProperty, FillsRecord) {
    const EntryCase& c = GetParam();
    UserProperty record;
    ASSERT_EQ(parseUserProperty(ctx.get(), c.entry, &record), 0);
    EXPECT_EQ(record.userName, c.name);
    EXPECT_EQ(record.auditLevel, c.level);
    EXPECT_EQ(record.uid, c.uid);
    EXPECT_EQ(record.userType, c.type);
    std::string warning = std::string("WARN: invalid list entry format>>> ") + c.entry;
    // The warning must appear exactly when the case is marked malformed.
    EXPECT_EQ(ctx.log().find(warning) != std::string::npos, c.malformed) << ctx.log();
}

// "1005:audit_required" takes an all-digit first field as the uid and leaves the name empty. A uid
// of x or 99999999999 becomes -1 and warns, while the other fields are kept. aduser and LocalUser
// match in any case and give CX_USER_AD and CX_USER_LOCAL; any other type word gives
// CX_USER_UNKNOWN. A fifth field warns but keeps the first four.
INSTANTIATE_TEST_SUITE_P(
    Entries, ParseUserProperty,
    ::testing::Values(
        EntryCase{"alice", "alice", 1, -1, CX_USER_LOCAL, false},
        EntryCase{"alice:no_audit", "alice", 1, -1, CX_USER_LOCAL, false},
        EntryCase{"alice:audit_required:1005:aduser", "alice", 2, 1005, CX_USER_AD, false},
        EntryCase{"alice:audit_required:1005:LocalUser", "alice", 2, 1005, CX_USER_LOCAL, false},
        EntryCase{"1005:audit_required", "", 2, 1005, CX_USER_LOCAL, false},
        EntryCase{"bob:AUDIT_REQUIRED", "bob", 2, -1, CX_USER_LOCAL, false},
        EntryCase{"bob:0", "bob", 0, -1, CX_USER_LOCAL, false},
        EntryCase{"bob:2", "bob", 1, -1, CX_USER_LOCAL, false},
        EntryCase{"bob::1005", "bob", 1, 1005, CX_USER_LOCAL, false},
        EntryCase{"bob:no_audit:x", "bob", 1, -1, CX_USER_LOCAL, true},
        EntryCase{" bob : audit_if_possible : 77 ", "bob", 0, 77, CX_USER_LOCAL, false},
        EntryCase{"bob:audit_required::aduser", "bob", 2, -1, CX_USER_AD, false},
        EntryCase{"bob:audit_required:7:aduser:extra", "bob", 2, 7, CX_USER_AD, true},
        EntryCase{"bob:audit_required:7:someone", "bob", 2, 7, CX_USER_UNKNOWN, false},
        EntryCase{"bob:audit_required:99999999999", "bob", 2, -1, CX_USER_LOCAL, true},
        // A leading colon leaves the name empty rather than shifting the level into it.
        EntryCase{":no_audit", "", 1, -1, CX_USER_LOCAL, false},
        EntryCase{"not_set", "not_set", 1, -1, CX_USER_LOCAL, false}));

TEST(ParseUserPropertyRejects, NullAndOverlongEntries) {
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx(dir, "");
    UserProperty record;
    // The sentinel shows what a rejected call leaves behind; after the 4095-character parse, the
    // name holds that text.
    record.userName = "untouched";
    // A null entry returns 1 and logs its length as -1.
    EXPECT_EQ(parseUserProperty(ctx.get(), nullptr, &record), 1);
    EXPECT_NE(ctx.log().find("WARN: Invalid input user property string parameter: (nil) -1"),
              std::string::npos)
        << ctx.log();

    // 4095 characters are accepted and 4096 are refused with the length logged, leaving the record
    // from the previous parse unchanged.
    std::string longest(4095, 'a');
    EXPECT_EQ(parseUserProperty(ctx.get(), longest.c_str(), &record), 0);
    EXPECT_EQ(record.userName, longest);

    std::string overlong(4096, 'a');
    EXPECT_EQ(parseUserProperty(ctx.get(), overlong.c_str(), &record), 1);
    EXPECT_NE(ctx.log().find(" 4096"), std::string::npos);
    EXPECT_EQ(record.userName, longest);
}

TEST(ParseUserPropertyTrace, ListsParsedFieldsAtTrace) {
    policytest::ScratchDir dir;
    policytest::AuditLevelContext ctx(dir, "log = TRACE\n");
    UserProperty record;
    ASSERT_EQ(parseUserProperty(ctx.get(), "carol:audit_required:42:aduser", &record), 0);
    // At TRACE the parsed fields are logged, with the user type printed as its number.
    EXPECT_NE(ctx.log().find("parsed user property: <carol>:audit_required:42:2"),
              std::string::npos)
        << ctx.log();
}

TEST(ParseUserPropertyWithoutContext, UsesDefaultOverrideLevel) {
    UserProperty record;
    // Without a context the override level defaults to CXAL_USE_SYSRIGHTS, so the empty level in
    // "dave::12" gives that level while the uid is still read.
    ASSERT_EQ(parseUserProperty(nullptr, "dave::12", &record), 0);
    EXPECT_EQ(record.auditLevel, CXAL_USE_SYSRIGHTS);
    EXPECT_EQ(record.uid, 12);
}

}  // namespace
