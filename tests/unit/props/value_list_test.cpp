// Value lists from values and defaults, membership, caching, property lists and joining.
#include "props_test_util.h"

namespace {

using Items = std::vector<std::string>;

// One splitting row: a value text and the items getValueList must produce from it.
struct SplitCase {
    const char* value;
    Items expected;
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {
protected:
    TempDir dir;
};

// A value list always has one column; property lists have three.
TEST_P(SplitTable, Items) {
    HandlePtr h = loadText(std::string("l=") + GetParam().value + "\n", PROPS_MODE_EXPAND, dir.siteDir());
    int status = 1;
    const ValueList* list = getValueList(h.get(), "l", nullptr, &status);
    EXPECT_EQ(0, status);
    ASSERT_NE(nullptr, list) << GetParam().value;
    EXPECT_EQ(GetParam().expected, itemsOf(list)) << GetParam().value;
    EXPECT_EQ(1, valueListColumns(list));
}

// Items are separated by commas and whitespace, and runs of separators collapse: in "a,,, b\tc"
// the backslash-t is read as a tab separator. A backslash makes a comma or space part of the item,
// and \x41 and \$ decode to "A" and "$". Single or double quotes group text and are removed.
// "'it''s'" and an unterminated quote are kept verbatim as one item.
INSTANTIATE_TEST_SUITE_P(
    Forms, SplitTable,
    ::testing::Values(SplitCase{"a, b", {"a", "b"}}, SplitCase{"a\\,b", {"a,b"}}, SplitCase{"a\\, b", {"a,", "b"}},
                      SplitCase{"'a b',c", {"a b", "c"}}, SplitCase{"a,,, b\\tc", {"a", "b", "c"}},
                      SplitCase{"\"x, y\" z", {"x, y", "z"}}, SplitCase{"a\\ b", {"a b"}},
                      SplitCase{"'it''s'", {"'it''s'"}}, SplitCase{"\\x41,\\$", {"A", "$"}},
                      SplitCase{"'unterminated, x", {"'unterminated, x"}}, SplitCase{"one", {"one"}}));

// A missing key with no default gives null. An empty value gives null even with a default. A bare
// key with no '=' and a missing key with a default both take the default text, split by the same
// rules.
TEST(ValueLists, DefaultsEmptyValuesAndMissingNames) {
    TempDir dir;
    HandlePtr h = loadText("empty=\nbare\n", PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_EQ(nullptr, getValueList(h.get(), "missing", nullptr, nullptr));
    EXPECT_EQ(nullptr, getValueList(h.get(), "empty", "x,y", nullptr));
    EXPECT_EQ((Items{"x", "y"}), itemsOf(getValueList(h.get(), "bare", "x,y", nullptr)));
    EXPECT_EQ((Items{"d1", "d2"}), itemsOf(getValueList(h.get(), "missing2", "d1 d2", nullptr)));
    EXPECT_EQ(0, valueListCount(nullptr));
    EXPECT_EQ(nullptr, valueListItem(nullptr, 0, 0));
}

// The cached list is returned for "L" without looking at the new default. Out-of-range rows and
// columns give null.
TEST(ValueLists, SameObjectUntilReloadAndNameIsCaseInsensitive) {
    TempDir dir;
    std::string path = dir.write("main.conf", "l=a b\n");
    HandlePtr h = loadText("l=a b\n", PROPS_MODE_EXPAND, dir.siteDir());
    const ValueList* first = getValueList(h.get(), "l", nullptr, nullptr);
    EXPECT_EQ(first, getValueList(h.get(), "L", "other", nullptr));
    EXPECT_EQ(nullptr, valueListItem(first, 2, 0));
    EXPECT_EQ(nullptr, valueListItem(first, 0, 1));
    releaseCached(h.get(), first);
    const ValueList* rebuilt = getValueList(h.get(), "l", nullptr, nullptr);
    EXPECT_EQ((Items{"a", "b"}), itemsOf(rebuilt));
}

// One membership row: the string looked for, a default text, and whether it is found in "users".
struct MemberCase {
    const char* str;
    const char* def;
    bool expected;
};

class MemberTable : public ::testing::TestWithParam<MemberCase> {
protected:
    TempDir dir;
};

// Items must match whole and with the same case ("Bob" and "the" miss). When the key is defined
// the default is ignored, so "x" is not found.
TEST_P(MemberTable, InListOfDefinedKey) {
    HandlePtr h = loadText("users=root, 'the admin',bob\n", PROPS_MODE_EXPAND, dir.siteDir());
    const MemberCase& c = GetParam();
    int status = 1;
    EXPECT_EQ(c.expected, isStringInPropertyList(h.get(), "users", c.str, c.def, &status)) << c.str;
    EXPECT_EQ(0, status);
}

INSTANTIATE_TEST_SUITE_P(Forms, MemberTable,
                         ::testing::Values(MemberCase{"root", nullptr, true}, MemberCase{"the admin", nullptr, true},
                                           MemberCase{"bob", "x", true}, MemberCase{"Bob", nullptr, false},
                                           MemberCase{"the", nullptr, false}, MemberCase{"x", "x", false},
                                           MemberCase{"", nullptr, false}));

// On a bad handle the default text is split and searched, and the status is -22. "file:" is not
// opened as a file; it only matches its own literal text.
TEST(Membership, BadHandleAnswersFromTheDefaultText) {
    struct Case {
        const char* str;
        const char* def;
        bool expected;
    } cases[] = {
        {"b", "a,b\tc", true}, {"c", "a,b\tc", true}, {"a,b", "a\\,b c", true}, {"a", "a\\,b c", false},
        {"x", nullptr, false}, {"x", "file:/nonexistent/list", false}, {"file:/nonexistent/list", "file:/nonexistent/list", true},
    };
    for (const Case& c : cases) {
        int status = 0;
        EXPECT_EQ(c.expected, isStringInPropertyList(nullptr, "k", c.str, c.def, &status)) << c.str << " in " << c.def;
        EXPECT_EQ(-22, status);
    }
    TempDir dir;
    HandlePtr h = loadText("k=a\n", PROPS_MODE_EXPAND, dir.siteDir());
    int status = 0;
    // A null key is answered from the default "y z"; a null string is never found. Both report
    // -22.
    EXPECT_TRUE(isStringInPropertyList(h.get(), nullptr, "z", "y z", &status));
    EXPECT_EQ(-22, status);
    status = 0;
    EXPECT_FALSE(isStringInPropertyList(h.get(), "k", nullptr, "a", &status));
    EXPECT_EQ(-22, status);
}

// Only names that start with the prefix, with matching case, and are longer than it are listed:
// "log" itself and "LOG.x" are left out. Column 0 is the name, column 1 the value.
TEST(PropertyLists, PrefixSelectsLongerNamesOnly) {
    TempDir dir;
    HandlePtr h = loadText("log=1\nlog.level=2\nlog.dest=3\nLOG.x=4\nother=5\n", PROPS_MODE_EXPAND, dir.siteDir());
    const ValueList* logs = getPropertyList(h.get(), "log", nullptr);
    EXPECT_EQ((Items{"log.dest", "log.level"}), itemsOf(logs, 0));
    EXPECT_EQ((Items{"3", "2"}), itemsOf(logs, 1));
    EXPECT_EQ(3, valueListColumns(logs));
    EXPECT_EQ(5, valueListCount(getPropertyList(h.get(), nullptr, nullptr)));
    EXPECT_EQ(nullptr, getPropertyList(h.get(), "none", nullptr));
    // Repeating the query returns the cached list object.
    EXPECT_EQ(logs, getPropertyList(h.get(), "log", nullptr));
}

// setValueList joins items into value text that splits back to the same items, including an empty
// last item and texts with quotes, tabs, backslashes and "$".
TEST(Joining, ListsReadBackWithTheSameItems) {
    const std::vector<Items> lists = {
        {"a", "b"}, {"a b", "c"}, {"x,y"}, {"it's", "say \"hi\""}, {"tab\there"}, {"back\\slash"}, {"$HOME"}, {"a", ""},
    };
    TempDir dir;
    for (const Items& items : lists) {
        HandlePtr h = loadText("seed=1\n", PROPS_MODE_EXPAND, dir.siteDir());
        // A one-column list freed through freeValueList when the unique_ptr goes out of scope.
        std::unique_ptr<ValueList, void (*)(ValueList*)> list(newValueList(1), freeValueList);
        for (const std::string& item : items) {
            const char* cols[] = {item.c_str()};
            ASSERT_EQ(0, valueListAppend(list.get(), cols));
        }
        ASSERT_EQ(0, setValueList(h.get(), "joined", list.get(), PROPS_MODE_EXPAND));
        EXPECT_EQ(items, itemsOf(getValueList(h.get(), "joined", nullptr, nullptr)))
            << getProperty(h.get(), "joined", nullptr);
    }
}

// Mode 1 escapes commas, quotes, backslashes, control characters and "$", and wraps text with a
// space in double quotes. Mode 0 turns the marked form back: "$HOME$" drops its closing "$" unless
// keep is set. After "$1" the next letter becomes \x61. A doubled "$$" becomes one escaped "\$".
TEST(Joining, EscapesOfSingleTexts) {
    struct Case {
        const char* text;
        int mode;
        bool keep;
        const char* expected;
    } cases[] = {
        {"plain", 1, false, "plain"},        {"a,b", 1, false, "a\\,b"},
        {"a b,c", 1, false, "\"a b,c\""},    {"q\"'\\", 1, false, "q\\\"\\'\\\\"},
        {"t\tn\nr\r", 1, false, "t\\tn\\nr\\r"}, {"$X", 1, false, "\\$X"},
        {"$HOME$/bin", 0, false, "$HOME/bin"}, {"$HOME$/bin", 0, true, "$HOME$/bin"},
        {"$1$abc", 0, false, "$1\\x61bc"},   {"'$$x'", 0, false, "\\'\\$x\\'"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, escapeValueText(c.text, c.mode, c.keep)) << c.text;
}

// A null list leaves the value unchanged and still returns 0. A zero-column list cannot be
// created.
TEST(Joining, NullListAndBadArguments) {
    TempDir dir;
    HandlePtr h = loadText("k=1\n", PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_EQ(0, setValueList(h.get(), "k", nullptr, 1));
    EXPECT_STREQ("1", getProperty(h.get(), "k", nullptr));
    int status = 0;
    EXPECT_EQ(nullptr, valueListToString(h.get(), nullptr, 1, &status));
    EXPECT_EQ(-22, status);
    EXPECT_EQ(nullptr, newValueList(0));
    EXPECT_EQ(-22, valueListAppend(nullptr, nullptr));
}

// A list obtained before setProperty keeps its old items, while a new query is built from the new
// value.
TEST(Changes, SetDeleteAndStaleLists) {
    TempDir dir;
    HandlePtr h = loadText("l=a b\nnet.a=1\nnet.b=2\nNet.c=3\nkeep=4\n", PROPS_MODE_EXPAND, dir.siteDir());
    const ValueList* old = getValueList(h.get(), "l", nullptr, nullptr);
    ASSERT_EQ(0, setProperty(h.get(), "l", "x y z"));
    // the old list stays valid for its holder, but a query sees the new value
    EXPECT_EQ((Items{"a", "b"}), itemsOf(old));
    EXPECT_EQ((Items{"x", "y", "z"}), itemsOf(getValueList(h.get(), "l", nullptr, nullptr)));
    EXPECT_EQ(-22, setProperty(h.get(), nullptr, "v"));
    EXPECT_EQ(-22, setProperty(h.get(), "n", nullptr));
    // An empty name is refused with -5, not -22.
    EXPECT_EQ(-5, setProperty(h.get(), "", "v"));
    // setPropertyInternal only changes keys that already exist.
    EXPECT_EQ(-2, setPropertyInternal(h.get(), "nosuch", "r"));
    // It changes the value lists are built from but not the one getProperty returns.
    ASSERT_EQ(0, setPropertyInternal(h.get(), "keep", "r1 r2"));
    EXPECT_STREQ("4", getProperty(h.get(), "keep", nullptr));
    EXPECT_EQ((Items{"r1", "r2"}), itemsOf(getValueList(h.get(), "keep", nullptr, nullptr)));

    int status = 1;
    // Unlike getPropertyList, prefix deletion ignores case: "NET." removes net.a, net.b and Net.c,
    // leaving 5-3=2 entries.
    EXPECT_TRUE(delPropertySet(h.get(), "NET.", &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(2, size(h.get()));
    EXPECT_FALSE(delPropertySet(h.get(), "net.", nullptr));
    EXPECT_TRUE(deleteProperty(h.get(), "L", nullptr));
    EXPECT_FALSE(deleteProperty(h.get(), "l", nullptr));
    EXPECT_EQ(nullptr, getValueList(h.get(), "l", nullptr, nullptr));
    EXPECT_EQ(1, size(h.get()));
}

}  // namespace
