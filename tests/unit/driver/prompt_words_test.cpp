/*
 * Checks SplitPromptWords: runs of spaces and tabs separate words, a backslash makes the next
 * character literal (an escaped blank stays inside a word, a doubled backslash gives one), and an
 * empty or blank line gives no words.
 */
#include <gtest/gtest.h>

#include "fatal_notice.h"

namespace {

struct WordsCase {
    const char* line;
    std::vector<std::string> words;
};

class PromptWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(PromptWords, Split) { EXPECT_EQ(SplitPromptWords(GetParam().line), GetParam().words); }

INSTANTIATE_TEST_SUITE_P(
    Lines, PromptWords,
    ::testing::Values(WordsCase{"ls -l", {"ls", "-l"}}, WordsCase{"ls   -l", {"ls", "-l"}},
                      WordsCase{"ls\t \t-l", {"ls", "-l"}}, WordsCase{"ls\\ -l", {"ls -l"}},
                      WordsCase{"exit now", {"exit", "now"}}, WordsCase{"a\\\\b", {"a\\b"}},
                      WordsCase{"", {}}, WordsCase{"  ", {}}, WordsCase{"\\ ", {" "}},
                      WordsCase{"echo a\\\tb", {"echo", "a\tb"}}));

}  // namespace
