/*
 * Tests how an inherited session id is chosen from CX_SESSION_ID_AUTH and CX_SESSION_ID, given the
 * parent process name and an optional property store. The parameterised cases set or clear both
 * variables in SetUp and clear them in TearDown. The last test builds a store from a temporary
 * file whose parent-name list replaces the default list.
 */
#include "session_id.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "props/properties2.h"

namespace {

// Two well-formed ids: 36 characters of hex digits in groups of 8-4-4-4-12. The malformed cases
// below drop or change one character.
constexpr const char* kAuthId = "00112233-4455-6677-8899-aabbccddeeff";
constexpr const char* kPlainId = "FFEEDDCC-BBAA-9988-7766-554433221100";

struct InheritCase {
    const char* name;
    const char* parent;
    const char* auth;   // CX_SESSION_ID_AUTH, null: unset
    const char* plain;  // CX_SESSION_ID, null: unset
    const char* expected;
};

class InheritedIdTest : public ::testing::TestWithParam<InheritCase> {
protected:
    void SetUp() override {
        Set("CX_SESSION_ID_AUTH", GetParam().auth);
        Set("CX_SESSION_ID", GetParam().plain);
    }
    void TearDown() override {
        unsetenv("CX_SESSION_ID_AUTH");
        unsetenv("CX_SESSION_ID");
    }
    static void Set(const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
};

// The cases show the selection rules. A parent on the default list, such as xterm or screen, gets
// no id at all. Otherwise a well-formed auth id wins, and a malformed one falls back to the plain
// id. An empty or malformed plain id then gives an empty result.
TEST_P(InheritedIdTest, WithDefaultList) {
    EXPECT_EQ(SelectInheritedSessionId(nullptr, GetParam().parent), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InheritedIdTest,
    ::testing::Values(
        InheritCase{"XtermParentIgnoresId", "xterm", nullptr, kPlainId, ""},
        InheritCase{"ScreenParentIgnoresBoth", "screen", kAuthId, kPlainId, ""},
        InheritCase{"AuthWins", "sshd", kAuthId, kPlainId, kAuthId},
        InheritCase{"ShortAuthSkipped", "sshd", "00112233-4455-6677-8899-aabbccddeef", kPlainId, kPlainId},
        InheritCase{"NonHexAuthSkipped", "sshd", "00112233-4455-6677-8899-aabbccddeeg0", kPlainId, kPlainId},
        InheritCase{"OnlyAuth", "login", kAuthId, nullptr, kAuthId},
        InheritCase{"BothMalformed", "login", "x", "", ""},
        InheritCase{"NoneSet", "login", nullptr, nullptr, ""},
        // List matching is by whole name.
        InheritCase{"NamePrefixIsNotMember", "xterm2", nullptr, kPlainId, kPlainId}),
    [](const ::testing::TestParamInfo<InheritCase>& info) { return info.param.name; });

TEST(InheritedIdConfigured, ConfiguredListReplacesDefault) {
    char path[] = "/tmp/session-id-test.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The list is split at commas and blanks. tilix, named in it, suppresses the id, while xterm,
    // which is on the default list only, no longer does.
    const std::string text = "cxsh.parent.gui.list=mywm, tilix\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Properties2Handle* props = nullptr;
    // newPropsFromFile returns 0 on success, and PROPS_MODE_KEEP_REFS matches the mode the session
    // loads its store in.
    ASSERT_EQ(newPropsFromFile(&props, path, PROPS_MODE_KEEP_REFS), 0);
    setenv("CX_SESSION_ID", kPlainId, 1);
    EXPECT_EQ(SelectInheritedSessionId(props, "tilix"), "");
    EXPECT_EQ(SelectInheritedSessionId(props, "xterm"), kPlainId);
    unsetenv("CX_SESSION_ID");
    deleteProps(props);
    unlink(path);
}

}  // namespace
