/*
 * Tests output masking. SetOutputMasking takes a list of regular expressions and a list of letter
 * patterns, ConvertPatternToRegex turns each pattern into an expression, and MaskOutputData
 * overwrites every match with '*' in place without changing the chunk's length. Helpers report the
 * merged texts, the compiled count and whether masking is on. TearDown empties both lists and
 * releases the compiled expressions so that nothing carries into the next test. The last tests
 * load both lists from the session store through LoadOutputMasking.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "masking.h"
#include "masking_fixtures.h"
#include "session_state.h"

namespace {

using Texts = std::vector<std::string>;

class OutputMaskingTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetOutputMasking({}, {});
        ReleaseOutputMasking();
    }
    // The chunk is taken by value so each call masks its own copy.
    static std::string Mask(std::string chunk) {
        MaskOutputData(&chunk[0], chunk.size());
        return chunk;
    }
};

TEST_F(OutputMaskingTest, ConvertedPatternsMatchWhatTheirLettersStandFor) {
    struct Case {
        const char* pattern;
        const char* matches;
        const char* rejects;
    };
    // The cases show what each letter stands for. n is a digit, A an upper-case letter and a a
    // lower-case letter. D is any letter, and d is any character but a newline. _ , ( ) and .
    // stand for themselves.
    const std::vector<Case> cases = {
        {"nnnn-nnnn", "1234-5678", "1234 5678"},
        {"AAnn", "AB12", "ab12"},
        {"aann", "ab12", "AB12"},
        {"DDD", "aBc", "a1c"},
        {"ddd", "a1!", "a\n!"},
        {"n_n,n", "1_2,3", "1_2;3"},
        {"(nnn)", "(555)", "555"},
        {"n.n", "1.5", "1x5"},
    };
    for (const Case& c : cases) {
        Texts converted = ConvertPatternToRegex({c.pattern});
        ASSERT_EQ(converted.size(), 1u) << c.pattern;
        // The ^ and $ anchors make the whole sample match, so every byte of it must become '*'.
        SetOutputMasking({"^" + converted[0] + "$"}, {});
        ASSERT_EQ(OutputMaskingCompiledCount(), 1u) << converted[0];
        std::string hit = c.matches;
        EXPECT_EQ(Mask(hit), std::string(hit.size(), '*')) << c.pattern << " on " << hit;
        std::string miss = c.rejects;
        EXPECT_EQ(Mask(miss), miss) << c.pattern << " on " << miss;
    }
}

TEST_F(OutputMaskingTest, PunctuationLetterBecomesThe39ByteBracketText) {
    Texts converted = ConvertPatternToRegex({"s"});
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_EQ(converted[0].size(), 39u);
    EXPECT_EQ(converted[0], "[~`!@#$%\\^&*(\\-_=+\\[{\\]}\\|\\\\:;\"'<,>.?/]");
    // Handed to regcomp as is, it must still compile.
    SetOutputMasking({}, {"s"});
    EXPECT_EQ(OutputMaskingCompiledCount(), 1u);
}

TEST_F(OutputMaskingTest, PatternWithAnyOtherCharacterIsDroppedAlone) {
    // Only patterns made entirely of known letters survive, in input order. A blank, a digit, an
    // unknown letter, a slash or a tab drops that one pattern.
    Texts converted = ConvertPatternToRegex({"nn nn", "nnnn", "n1", "x", "nn/nn", "A", "nn\t"});
    EXPECT_EQ(converted, (Texts{"[0-9][0-9][0-9][0-9]", "[A-Z]"}));
}

TEST_F(OutputMaskingTest, ConvertedTextsAreMergedBeforeTheFirstGreaterExpression) {
    // The configured list is not sorted; it keeps its own order and the converted texts slot in.
    SetOutputMasking({"Z9", "aa", "AB"}, {"n", "_n"});
    // Worked case: "Z9" sorts before "[0-9]" but "aa" sorts after it, so the converted texts go
    // between the two. With only "(", nothing sorts after them, so they go at the end.
    EXPECT_EQ(OutputMaskingTexts(), (Texts{"Z9", "[0-9]", "_[0-9]", "aa", "AB"}));
    SetOutputMasking({"aa", "bb"}, {"n", "nn"});
    EXPECT_EQ(OutputMaskingTexts(), (Texts{"[0-9]", "[0-9][0-9]", "aa", "bb"}));
    SetOutputMasking({"("}, {"n"});
    EXPECT_EQ(OutputMaskingTexts(), (Texts{"(", "[0-9]"}));
    SetOutputMasking({}, {"a", "A"});
    EXPECT_EQ(OutputMaskingTexts(), (Texts{"[a-z]", "[A-Z]"}));
}

TEST_F(OutputMaskingTest, EnabledByAnyItemEvenWhenNothingCompiles) {
    // Masking is on when any item is non-empty, even though all three items here fail to compile.
    // Lists holding only empty strings leave it off.
    SetOutputMasking({"(", "[z-a]"}, {"n n"});
    EXPECT_TRUE(OutputMaskingEnabled());
    EXPECT_EQ(OutputMaskingCompiledCount(), 0u);
    EXPECT_EQ(Mask("(1 2"), "(1 2");
    SetOutputMasking({"", ""}, {""});
    EXPECT_FALSE(OutputMaskingEnabled());
}

TEST_F(OutputMaskingTest, InvalidExpressionIsDroppedOthersStay) {
    SetOutputMasking({"(", "[0-9]+"}, {"AA"});
    EXPECT_EQ(OutputMaskingCompiledCount(), 2u);
    // "[0-9]+" and the converted AA both apply, so "42" and "OK" are masked while lower-case "id"
    // is not.
    EXPECT_EQ(Mask("id 42 OK"), "id ** **");
}

struct MaskCase {
    const char* name;
    Texts regexes;
    Texts patterns;
    std::string in;
    std::string out;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskOutputDataTest : public OutputMaskingTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskOutputDataTest, MasksMatchesInPlace) {
    const MaskCase& c = GetParam();
    SetOutputMasking(c.regexes, c.patterns);
    std::string chunk = c.in;
    MaskOutputData(&chunk[0], chunk.size());
    EXPECT_EQ(chunk, c.out);
    // Masking replaces bytes one for one, so the chunk keeps its length.
    EXPECT_EQ(chunk.size(), c.in.size());
}

// The cases show how matching works. Expressions run in list order over the already-masked chunk.
// ^ and $ anchor at each line, after each zero byte, and right after a previous match. A match
// never crosses a zero byte, and an empty match still moves on by one byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskOutputDataTest,
    ::testing::Values(
        MaskCase{"card_pattern", {}, {"nnnn-nnnn"}, "card 1234-5678 ok\r\n", "card ********* ok\r\n"},
        MaskCase{"regex_every_match", {"[0-9]{4}"}, {}, "pin 1234 and 5678", "pin **** and ****"},
        MaskCase{"second_sees_first_stars", {"sec", "\\*{3}ret"}, {}, "a secret", "a ******"},
        MaskCase{"second_misses_without_first", {"\\*{3}ret"}, {}, "a secret", "a secret"},
        MaskCase{"caret_at_every_line_start", {"^ab"}, {}, "ab ab\nab\r\nxab", "** ab\n**\r\nxab"},
        MaskCase{"caret_after_a_match", {"^a"}, {}, "aab", "**b"},
        MaskCase{"dot_stops_at_newline", {"k=.*"}, {}, "k=v1\nk=v2", "****\n****"},
        MaskCase{"zero_separated_pieces", {"^ab"}, {}, std::string("ab\0ab\0xab", 9),
                 std::string("**\0**\0xab", 9)},
        MaskCase{"match_never_spans_zero", {"a.b"}, {}, std::string("a\0b", 3), std::string("a\0b", 3)},
        MaskCase{"empty_match_still_advances", {"x*"}, {}, "abxxc", "ab**c"},
        MaskCase{"only_optional_parts", {"(q)?"}, {}, "aqa", "a*a"},
        MaskCase{"dollar_at_line_end", {"[a-z]+$"}, {}, "one two\nthree", "one ***\n*****"},
        MaskCase{"no_match_untouched", {"secret"}, {"nnn"}, "plain text", "plain text"},
        MaskCase{"trailing_zero_byte", {"b"}, {}, std::string("ab\0", 3), std::string("a*\0", 3)}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST_F(OutputMaskingTest, NothingHappensWhenDisabledOrEmpty) {
    SetOutputMasking({}, {});
    EXPECT_FALSE(OutputMaskingEnabled());
    EXPECT_EQ(Mask("1234"), "1234");
    SetOutputMasking({"[0-9]"}, {});
    char untouched = '7';
    // A length of 0 leaves the byte untouched even though a digit expression is active.
    MaskOutputData(&untouched, 0);
    EXPECT_EQ(untouched, '7');
}

TEST_F(OutputMaskingTest, ReleaseDropsCompiledExpressions) {
    SetOutputMasking({"[0-9]"}, {"AA"});
    ASSERT_EQ(OutputMaskingCompiledCount(), 2u);
    // After release nothing is compiled, so the same chunk passes through unmasked.
    ReleaseOutputMasking();
    EXPECT_EQ(OutputMaskingCompiledCount(), 0u);
    EXPECT_EQ(Mask("12 AB"), "12 AB");
}

// Through the session's store: list items split at blanks and commas, quoted items kept whole.
TEST_F(OutputMaskingTest, LoadsBothListsFromTheSessionStore) {
    {
        // Blanks and commas split the pattern list. The quoted 'nn nn' stays one item and is
        // dropped for its blank, and nn1 is dropped for its digit. The converted texts sort before
        // "token=[^ ]+".
        ScopedSessionProps props(
            "cxsh.obfuscate.regex = 'token=[^ ]+'\n"
            "cxsh.obfuscate.pattern = nnnn-nnnn, 'nn nn' nn1 AAA\n");
        // The masks are checked after the store scope has ended, so the loaded lists must stand on
        // their own.
        LoadOutputMasking();
    }
    EXPECT_TRUE(OutputMaskingEnabled());
    EXPECT_EQ(OutputMaskingTexts(),
              (Texts{"[0-9][0-9][0-9][0-9]\\-[0-9][0-9][0-9][0-9]", "[A-Z][A-Z][A-Z]", "token=[^ ]+"}));
    EXPECT_EQ(Mask("id 1234-5678 token=abc ABC 12 34\n"), "id ********* ********* *** 12 34\n");
}

TEST_F(OutputMaskingTest, NoStoreMeansNoMasking) {
    Properties2Handle* saved = gSession.props;
    gSession.props = nullptr;
    // With no store, LoadOutputMasking leaves masking off. The saved pointer is put back right
    // after the call.
    LoadOutputMasking();
    gSession.props = saved;
    EXPECT_FALSE(OutputMaskingEnabled());
    EXPECT_EQ(Mask("1234-5678"), "1234-5678");
}

}  // namespace
