// Variable references in both expansion modes and the way back to file text.
#include "props_test_util.h"

namespace {

// The environment is fixed before each test so expansions do not depend on the caller's shell;
// PROPS_TEST_UNSET is made sure to be undefined.
class Variables : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", "/home/tester", 1);
        ::setenv("PROPS_TEST_ENV", "fromenv", 1);
        ::unsetenv("PROPS_TEST_UNSET");
    }
    TempDir dir;
};

struct ExpandCase {
    const char* text;
    const char* expected;
};

class ExpandMode : public Variables, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandMode, ValueAfterExpansion) {
    HandlePtr h = loadText(std::string("p=") + GetParam().text + "\n", PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_STREQ(GetParam().expected, getProperty(h.get(), "p", nullptr)) << GetParam().text;
}

// Single quotes and a backslash stop expansion; double quotes do not and are removed. A "$" before
// a non-name character is dropped. "${" is not a reference form, so "x${HOME}" keeps the braces.
// An undefined name expands to nothing. A digit name is one character long, so "$1abc" leaves
// "abc".
INSTANTIATE_TEST_SUITE_P(
    Forms, ExpandMode,
    ::testing::Values(ExpandCase{"$HOME/bin", "/home/tester/bin"}, ExpandCase{"'$HOME'", "$HOME"},
                      ExpandCase{"\\$HOME", "$HOME"}, ExpandCase{"price$", "price"},
                      ExpandCase{"a$ b", "a b"}, ExpandCase{"\"$HOME\"", "/home/tester"},
                      ExpandCase{"x${HOME}", "x{HOME}"}, ExpandCase{"$PROPS_TEST_UNSET.", "."},
                      ExpandCase{"$1abc", "abc"}, ExpandCase{"$PROPS_TEST_ENV-$HOME", "fromenv-/home/tester"},
                      ExpandCase{"\"it's $PROPS_TEST_ENV\"", "it's fromenv"}));

// A property defined on an earlier line can be referenced, but the environment wins over a
// property of the same name. A reference to a later line is still undefined and expands to "".
TEST_F(Variables, EarlierPropertyIsUsedAndEnvironmentWins) {
    HandlePtr h = loadText("base=/opt/x\nbin=$base/bin\nPROPS_TEST_ENV=prop\nwho=$PROPS_TEST_ENV\nlate=$after\nafter=1\n",
                           PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_STREQ("/opt/x/bin", getProperty(h.get(), "bin", nullptr));
    EXPECT_STREQ("fromenv", getProperty(h.get(), "who", nullptr));
    EXPECT_STREQ("", getProperty(h.get(), "late", nullptr));
}

// A substituted value has its quotes removed once and is not scanned again, so "$HOME" stays
// literal.
TEST_F(Variables, QuotedSubstitutionIsUnquotedAndNotScannedAgain) {
    ::setenv("PROPS_TEST_QUOTED", "'a b'", 1);
    ::setenv("PROPS_TEST_DOLLAR", "$HOME", 1);
    HandlePtr h = loadText("q=x$PROPS_TEST_QUOTED\nd=$PROPS_TEST_DOLLAR\n", PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_STREQ("xa b", getProperty(h.get(), "q", nullptr));
    EXPECT_STREQ("$HOME", getProperty(h.get(), "d", nullptr));
}

struct KeepCase {
    const char* text;     // value text in the file
    const char* raw;      // internal marked form
    const char* restored; // unExpandEnvVariables of the raw value
};

class KeepMode : public Variables, public ::testing::WithParamInterface<KeepCase> {};

// Column 2 of the full property list holds the internal marked value.
TEST_P(KeepMode, MarkedFormAndWayBack) {
    HandlePtr h = loadText(std::string("p=") + GetParam().text + "\n", PROPS_MODE_KEEP_REFS, dir.siteDir());
    const ValueList* all = getPropertyList(h.get(), "p", nullptr);
    EXPECT_EQ(nullptr, all);  // the prefix must be shorter than the name
    const ValueList* list = getPropertyList(h.get(), nullptr, nullptr);
    ASSERT_EQ(1, valueListCount(list));
    std::string raw = valueListItem(list, 0, 2);
    EXPECT_EQ(GetParam().raw, raw);
    ASSERT_EQ(0, unExpandEnvVariables(h.get(), &raw));
    EXPECT_EQ(GetParam().restored, raw);
}

// Each reference gets a closing "$" and each literal "$" is doubled: "a$$B" has a literal "$" then
// "$B", giving "a$$$B$". On the way back "$1$abc" becomes "$1\x61bc".
INSTANTIATE_TEST_SUITE_P(
    Forms, KeepMode,
    ::testing::Values(KeepCase{"$HOME/bin", "$HOME$/bin", "$HOME/bin"}, KeepCase{"'$HOME'", "'$$HOME'", "'$HOME'"},
                      KeepCase{"\\$HOME", "\\$\\$HOME", "\\$HOME"}, KeepCase{"price$", "price$$", "price$"},
                      KeepCase{"$A$B", "$A$$B$", "$A$B"}, KeepCase{"a$$B", "a$$$B$", "a$$B"},
                      KeepCase{"$1abc", "$1$abc", "$1\\x61bc"}, KeepCase{"\"$HOME\"", "\"$HOME$\"", "\"$HOME\""},
                      KeepCase{"plain", "plain", "plain"}));

// Keep mode stores the marked reference and substitutes nothing.
TEST_F(Variables, KeepModeLooksNothingUp) {
    HandlePtr h = loadText("p=$HOME\n", PROPS_MODE_KEEP_REFS, dir.siteDir());
    EXPECT_STREQ("$HOME$", getProperty(h.get(), "p", nullptr));
}

// expandEnvVariables follows the handle's mode: an expanding handle substitutes its own properties
// and the environment, and a keeping handle only marks references. unExpandEnvVariables leaves
// text alone on an expanding handle. A null handle or a null string gives -22.
TEST_F(Variables, StandaloneTransformationsFollowTheHandleMode) {
    HandlePtr expanding = loadText("own=mine\n", PROPS_MODE_EXPAND, dir.siteDir());
    std::string text = "$own:$HOME";
    ASSERT_EQ(0, expandEnvVariables(expanding.get(), &text));
    EXPECT_EQ("mine:/home/tester", text);
    std::string untouched = "$HOME$";
    ASSERT_EQ(0, unExpandEnvVariables(expanding.get(), &untouched));
    EXPECT_EQ("$HOME$", untouched);

    HandlePtr keeping = loadText("own=mine\n", PROPS_MODE_KEEP_REFS, dir.siteDir());
    text = "$own";
    ASSERT_EQ(0, expandEnvVariables(keeping.get(), &text));
    EXPECT_EQ("$own$", text);
    EXPECT_EQ(-22, expandEnvVariables(nullptr, &text));
    EXPECT_EQ(-22, unExpandEnvVariables(keeping.get(), nullptr));
}

}  // namespace
