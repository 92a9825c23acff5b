// Lines, keys, separators, whitespace, escapes and quotes of property files.
#include "props_test_util.h"

namespace {

// One row of the table: what is loaded, which key is asked for, and the value expected back.
struct ParseCase {
    const char* text;      // file content
    const char* key;       // key looked up
    const char* expected;  // value, or null when the key must have no value
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {
protected:
    TempDir dir;
};

TEST_P(ParseTable, ValueOfKey) {
    const ParseCase& c = GetParam();
    HandlePtr h = loadText(c.text, PROPS_MODE_EXPAND, dir.siteDir());
    int status = 1;
    // Asking with "<default>" lets a row expect no value: the default comes back, and the status
    // is expected to be 0 in that case as well.
    const char* value = getPropertyWithDefault(h.get(), c.key, "<default>", &status);
    EXPECT_EQ(0, status);
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(std::string(c.expected ? c.expected : "<default>"), value) << "text: " << c.text;
}

// Rows to note: "key : value" gives ": value" because whitespace ends the key and the ':' is then
// kept as value text, while in "key: value" the colon right after the key is the separator; "KEY"
// is found as "key", and in "k=1\nK=2" the later line wins; "'q k'=v" shows that quotes do not
// group a key; an indented "#" is a key, not a comment.
INSTANTIATE_TEST_SUITE_P(
    Separators, ParseTable,
    ::testing::Values(ParseCase{"key : value\n", "key", ": value"}, ParseCase{"key := value\n", "key", ":= value"},
                      ParseCase{"key:=value\n", "key", "value"}, ParseCase{"key=value\n", "key", "value"},
                      ParseCase{"key: value\n", "key", "value"}, ParseCase{"key = value\n", "key", "value"},
                      ParseCase{"key value\n", "key", "value"}, ParseCase{"key\tvalue\n", "key", "value"},
                      ParseCase{"key=a=b:c\n", "key", "a=b:c"}, ParseCase{"  indented = v\n", "indented", "v"},
                      ParseCase{"   # text\n", "#", "text"}, ParseCase{"key\n", "key", nullptr},
                      ParseCase{"key=   \n", "key", ""}, ParseCase{"KEY=upper\n", "key", "upper"},
                      ParseCase{"k=1\nK=2\n", "k", "2"}, ParseCase{"a\\ b=c\n", "a b", "c"},
                      ParseCase{"a\\:b=c\n", "a:b", "c"}, ParseCase{"'q k'=v\n", "q k", nullptr},
                      ParseCase{"key=v\r\n", "key", "v"}));

// Unquoted runs of spaces and tabs collapse to one space and the ends are trimmed ("a   b \t c  "
// gives "a b c"). Quotes are removed only when one pair spans the whole value, so "'a b' c", an
// unterminated quote and "'x'y'" keep their quotes as text.
INSTANTIATE_TEST_SUITE_P(
    WhitespaceAndQuotes, ParseTable,
    ::testing::Values(ParseCase{"key = a   b \t c  \n", "key", "a b c"},
                      ParseCase{"key = 'a   b'\n", "key", "a   b"},
                      ParseCase{"key = \"a   b\"\n", "key", "a   b"},
                      ParseCase{"key = 'a b' c\n", "key", "'a b' c"},
                      ParseCase{"key = \"it's\"\n", "key", "it's"},
                      ParseCase{"key = 'say \"hi\"'\n", "key", "say \"hi\""},
                      ParseCase{"key = \"a\\\"b\"\n", "key", "a\"b"},
                      ParseCase{"key = 'a\\tb'\n", "key", "a\tb"},
                      ParseCase{"key = a\\ \n", "key", "a "},
                      ParseCase{"key = \"unterminated\n", "key", "\"unterminated"},
                      ParseCase{"key = 'x'y'\n", "key", "'x'y'"}));

// \x takes exactly two uppercase hex digits: "\x41\x4A" gives "AJ", while "\x4a", "\xZZ" and "\x4"
// only lose the backslash, as the unknown "\q" does. A lone backslash at the very end of the text
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Escapes, ParseTable,
    ::testing::Values(ParseCase{"key = a\\tb\n", "key", "a\tb"}, ParseCase{"key = a\\nb\n", "key", "a\nb"},
                      ParseCase{"key = \\x41\\x4A\n", "key", "AJ"}, ParseCase{"key = \\x4a\n", "key", "x4a"},
                      ParseCase{"key = \\xZZ\n", "key", "xZZ"}, ParseCase{"key = \\x4\n", "key", "x4"},
                      ParseCase{"key = a\\\\tb\n", "key", "a\\tb"}, ParseCase{"key = \\q\n", "key", "q"},
                      ParseCase{"key = a\\,b\n", "key", "a,b"}, ParseCase{"key = end\\", "key", "end\\"}));

// A backslash before the newline joins the next line, with that line's leading blanks reduced to
// one space. An escaped backslash ("\\\\" before the newline) does not continue the line, so
// "next" stays its own key. A comment ending in a backslash does not swallow the line after it.
INSTANTIATE_TEST_SUITE_P(
    Continuations, ParseTable,
    ::testing::Values(ParseCase{"key = a \\\n   b\n", "key", "a b"}, ParseCase{"key = a\\\\\nnext=1\n", "key", "a\\"},
                      ParseCase{"key = a\\\\\nnext=1\n", "next", "1"},
                      ParseCase{"key = one\\\n\\\ntwo\n", "key", "one two"},
                      ParseCase{"# comment \\\nkey=v\n", "key", "v"}));

TEST(ParseLines, CommentsOnlyInFirstColumn) {
    TempDir dir;
    HandlePtr h = loadText("# one\n! two\n#three=3\n\n   \nreal=1\n", PROPS_MODE_EXPAND, dir.siteDir());
    // Only "real" is counted: "#three=3" is a comment, and lines that are empty or all blanks add
    // nothing.
    EXPECT_EQ(1, size(h.get()));
    EXPECT_EQ(nullptr, getProperty(h.get(), "#three", nullptr));
}

TEST(ParseLines, KeyWithoutValueFallsBackToDefaults) {
    TempDir dir;
    HandlePtr h = loadText("bare\nblank=   \n", PROPS_MODE_EXPAND, dir.siteDir());
    // Both names count as entries. getInt falls back to 7 for both, but getProperty tells them
    // apart: null for the bare key and "" for the blank value.
    EXPECT_EQ(2, size(h.get()));
    EXPECT_EQ(7, getInt(h.get(), "bare", 7, nullptr));
    EXPECT_EQ(7, getInt(h.get(), "blank", 7, nullptr));
    EXPECT_EQ(nullptr, getProperty(h.get(), "bare", nullptr));
    EXPECT_STREQ("", getProperty(h.get(), "blank", nullptr));
}

TEST(ParseLines, LongLineIsSplitIntoBufferSizedLines) {
    TempDir dir;
    // 1023 characters fill the buffer; the rest of the physical line is read as the next line
    std::string longLine = "long=" + std::string(1018, 'a') + "tail=5\nafter=1\n";
    HandlePtr h = loadText(longLine, PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_EQ(std::string(1018, 'a'), getProperty(h.get(), "long", nullptr));
    EXPECT_STREQ("5", getProperty(h.get(), "tail", nullptr));
    EXPECT_STREQ("1", getProperty(h.get(), "after", nullptr));
    EXPECT_EQ(3, size(h.get()));
}

TEST(ParseLines, ExactBufferSizedLineLeavesNoEmptyLine) {
    std::string line = "k=" + std::string(1021, 'b');  // 1023 characters
    std::string text = line + "\nnext=1\n";
    FILE* f = ::fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(nullptr, f);
    std::string got;
    // readLogicalLine returns 1 for each line and 0 at the end. The newline right after a full
    // buffer is used up here instead of coming back as an empty line.
    ASSERT_EQ(1, readLogicalLine(f, true, &got));
    EXPECT_EQ(line, got);
    ASSERT_EQ(1, readLogicalLine(f, true, &got));
    EXPECT_EQ("next=1", got);
    EXPECT_EQ(0, readLogicalLine(f, true, &got));
    std::fclose(f);
}

TEST(ParseLines, ContinuationStaysWithinTheBuffer) {
    // Joined, the text is 1000 'x', one space and then 'y'; the buffer ends after 22 'y'
    // (1000+1+22 = 1023), and the remaining 78 'y' come back as the next line.
    std::string text = std::string(1000, 'x') + "\\\n" + std::string(100, 'y') + "\n";
    FILE* f = ::fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(nullptr, f);
    std::string got;
    ASSERT_EQ(1, readLogicalLine(f, false, &got));
    EXPECT_EQ(1023u, got.size());
    EXPECT_EQ(std::string(1000, 'x') + " " + std::string(22, 'y'), got);
    ASSERT_EQ(1, readLogicalLine(f, false, &got));
    EXPECT_EQ(std::string(78, 'y'), got);
    std::fclose(f);
}

TEST(ParseLines, NulBytesEndTheLineText) {
    TempDir dir;
    // The length 13 is given explicitly so the NUL stays in the string; everything from the NUL up
    // to the newline is dropped.
    std::string text("a=x\0junk\nb=2\n", 13);
    HandlePtr h = loadText(text, PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_STREQ("x", getProperty(h.get(), "a", nullptr));
    EXPECT_STREQ("2", getProperty(h.get(), "b", nullptr));
}

TEST(ParseLines, RedefinitionKeepsPositionAndCount) {
    TempDir dir;
    HandlePtr h = loadText("a=1\nb=2\nA=3\n", PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_EQ(2, size(h.get()));
    // Column 0 of this list holds the keys and column 1 the values.
    const ValueList* all = getPropertyList(h.get(), nullptr, nullptr);
    // newest first; the redefinition of a keeps its original place and spelling
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), itemsOf(all, 0));
    EXPECT_EQ((std::vector<std::string>{"2", "3"}), itemsOf(all, 1));
}

}  // namespace
