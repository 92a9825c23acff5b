/*
 * Tests the conversion between audit-level names and numbers, and the three fallback levels read
 * from configuration. A parameterised suite feeds texts to auditLevelFromName, and a table checks
 * auditLevelName in the other direction. The ConfiguredLevels fixture parses configuration text
 * into a Properties2 store through an in-memory stream. It then checks userOverrideAuditLevel,
 * altZoneAuditLevel and conflictAuditLevel on that store, and their defaults when the store is
 * null.
 */
#include <gtest/gtest.h>

#include <string>

#include "props/properties2.h"
#include "zcxfw/cx_auditlevel.h"

namespace {

// One input text and the level auditLevelFromName must return for it.
struct NameCase {
    std::string text;
    int level;
};

class AuditLevelFromName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AuditLevelFromName, ParsesOrRejects) {
    // The text is streamed on failure so the failing case is named in the output.
    EXPECT_EQ(auditLevelFromName(GetParam().text.c_str()), GetParam().level) << GetParam().text;
}

// Names are accepted in any case, and "01" parses as 1, so leading zeros pass. The numerals "2"
// and "3" are refused even though the names for those levels are accepted, so numerals only reach
// 0 and 1. Trailing blanks, the empty string, "not_set" and a 4097-character text all give
// kInvalidAuditLevel.
INSTANTIATE_TEST_SUITE_P(
    Texts, AuditLevelFromName,
    ::testing::Values(NameCase{"audit_if_possible", 0}, NameCase{"no_audit", 1},
                      NameCase{"audit_required", 2}, NameCase{"use_sysrights", 3},
                      NameCase{"AUDIT_REQUIRED", 2}, NameCase{"No_Audit", 1},
                      NameCase{"0", 0}, NameCase{"1", 1}, NameCase{"01", 1},
                      NameCase{"2", kInvalidAuditLevel}, NameCase{"3", kInvalidAuditLevel},
                      NameCase{"1x", kInvalidAuditLevel},
                      NameCase{"99999999999999999999", kInvalidAuditLevel},
                      NameCase{"not_set", kInvalidAuditLevel},
                      NameCase{"no_audit ", kInvalidAuditLevel},
                      NameCase{"", kInvalidAuditLevel},
                      NameCase{std::string(4097, 'a'), kInvalidAuditLevel}));

TEST(AuditLevelFromNameNull, IsInvalid) { EXPECT_EQ(auditLevelFromName(nullptr), kInvalidAuditLevel); }

// Both 4 and -1 lie outside 0..3 and are named not_set.
TEST(AuditLevelName, NamesEveryLevelAndNotSetOtherwise) {
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "audit_if_possible"}, {1, "no_audit"}, {2, "audit_required"},
                 {3, "use_sysrights"},     {4, "not_set"},  {-1, "not_set"}};
    for (const auto& c : cases) EXPECT_STREQ(auditLevelName(c.level), c.name) << c.level;
}

// Levels read from a store built from configuration text.
class ConfiguredLevels : public ::testing::Test {
protected:
    // fmemopen reads straight from the string's bytes, so the string must outlive the stream; it
    // does, because the stream is closed before load returns. The const_cast only satisfies
    // fmemopen's non-const parameter, since the stream is opened read-only.
    Properties2Handle* load(const std::string& text) {
        FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        EXPECT_NE(stream, nullptr);
        EXPECT_EQ(newPropsFromStream(&props_, stream, PROPS_MODE_KEEP_REFS), 0);
        fclose(stream);
        return props_;
    }
    // Releases the store from the last load, including the one made by the final loop iteration.
    void TearDown() override { deleteProps(props_); }
    // Holds the store from the most recent load; each loop deletes it before loading again, so one
    // store lives at a time.
    Properties2Handle* props_ = nullptr;
};

// nss.user.override.auditlevel wins over user.ignore.audit.level. When it is not_set, the second
// key decides (1). An unparsable value such as bogus gives the default 3 instead of consulting the
// second key.
TEST_F(ConfiguredLevels, UserOverrideLevel) {
    const struct {
        const char* config;
        int level;
    } cases[] = {
        {"", 3},
        {"nss.user.override.auditlevel = no_audit\n", 1},
        {"user.ignore.audit.level = audit_required\n", 2},
        {"nss.user.override.auditlevel = audit_if_possible\nuser.ignore.audit.level = no_audit\n", 0},
        {"nss.user.override.auditlevel = not_set\nuser.ignore.audit.level = no_audit\n", 1},
        {"nss.user.override.auditlevel = bogus\nuser.ignore.audit.level = no_audit\n", 3},
    };
    for (const auto& c : cases) {
        // Frees the previous case's store before load overwrites props_; on the first iteration
        // props_ is still its initial null.
        deleteProps(props_);
        EXPECT_EQ(userOverrideAuditLevel(load(c.config)), c.level) << c.config;
    }
}

// An absent or unparsable value gives 3, and the numeral 0 is accepted like a name.
TEST_F(ConfiguredLevels, AltZoneLevel) {
    const struct {
        const char* config;
        int level;
    } cases[] = {{"", 3},
                 {"nss.alt.zone.auditlevel = audit_required\n", 2},
                 {"nss.alt.zone.auditlevel = 0\n", 0},
                 {"nss.alt.zone.auditlevel = nonsense\n", 3}};
    for (const auto& c : cases) {
        deleteProps(props_);
        EXPECT_EQ(altZoneAuditLevel(load(c.config)), c.level) << c.config;
    }
}

// The conflict level defaults to 0, and use_sysrights or garbage also give 0. nss.audit.compat =
// true forces 3 whatever conflict level is set, while compat = no keeps the configured level.
TEST_F(ConfiguredLevels, ConflictLevel) {
    const struct {
        const char* config;
        int level;
    } cases[] = {
        {"", 0},
        {"nss.user.conflict.auditlevel = audit_required\n", 2},
        {"nss.user.conflict.auditlevel = use_sysrights\n", 0},
        {"nss.user.conflict.auditlevel = garbage\n", 0},
        {"nss.audit.compat = true\nnss.user.conflict.auditlevel = audit_required\n", 3},
        {"nss.audit.compat = no\nnss.user.conflict.auditlevel = no_audit\n", 1},
    };
    for (const auto& c : cases) {
        deleteProps(props_);
        EXPECT_EQ(conflictAuditLevel(load(c.config)), c.level) << c.config;
    }
}

// A null store answers the same defaults as an empty configuration: 3, 3 and 0.
TEST(ConfiguredLevelsWithoutStore, AnswerDefaults) {
    EXPECT_EQ(userOverrideAuditLevel(nullptr), 3);
    EXPECT_EQ(altZoneAuditLevel(nullptr), 3);
    EXPECT_EQ(conflictAuditLevel(nullptr), 0);
}

}  // namespace
