/*
 * Tests DataBuffer, a fixed-size ring of recent output that is checked against a list of regular
 * expressions to spot a password prompt. Appends write into the ring. An append first clears the
 * ring when, since the previous append, the clock's seconds rose and its nanoseconds did not fall,
 * so a FakeClock is injected to drive that rule by hand. Patterns are added one at a time, and
 * invalid ones are rejected. MatchesPrompt tests the held bytes, oldest first, against each
 * pattern, and an empty list counts as a match.
 */
#include "data_buffer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "masking.h"

namespace {

// A clock the test moves by hand.
struct FakeClock {
    struct timespec now = {1000, 500};
    DataBuffer::Clock Get() {
        // The lambda captures this, so the FakeClock must outlive every buffer given its Clock.
        // Each later append sees the current value of now.
        return [this] { return now; };
    }
};

TEST(DataBufferTest, CapacityIsOneLessThanStorageOfAtLeastEightBytes) {
    struct Case {
        int requested;
        int capacity;
    };
    // Storage is the requested size raised to at least 8 bytes, and capacity is one less than
    // that. So 256 gives 255, and 7, 1, 0 or a negative request all give 7.
    for (const Case& c : std::vector<Case>{{256, 255}, {16, 15}, {8, 7}, {7, 7}, {1, 7}, {0, 7}, {-5, 7}}) {
        DataBuffer buffer(c.requested);
        EXPECT_EQ(buffer.Capacity(), c.capacity) << "requested " << c.requested;
        EXPECT_EQ(buffer.Used(), 0);
    }
}

// Appends within one instant (no clearing), then the ring's state.
struct RingCase {
    const char* name;
    std::vector<std::string> appends;
    std::string contents;
    int used;
    int writePos;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class DataBufferRingTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(DataBufferRingTest, KeepsTheNewestBytesInOrder) {
    const RingCase& c = GetParam();
    FakeClock clock;
    DataBuffer buffer(16, clock.Get());  // capacity 15
    for (const std::string& chunk : c.appends) buffer.Append(chunk.data(), chunk.size());
    EXPECT_EQ(buffer.Contents(), c.contents);
    EXPECT_EQ(buffer.Used(), c.used);
    EXPECT_EQ(buffer.WritePos(), c.writePos);
}

// Worked case wraps_over_oldest: 10 + 8 = 18 bytes into capacity 15 drops the oldest 3, "abc", and
// writePos becomes 18 mod 15 = 3. A chunk of 15 or more bytes keeps only its last 15 and leaves
// writePos at 3, so the next "xy" moves it to 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataBufferRingTest,
    ::testing::Values(
        RingCase{"one_small_chunk", {"abcd"}, "abcd", 4, 4},
        RingCase{"two_chunks_join", {"abcd", "efgh"}, "abcdefgh", 8, 8},
        RingCase{"exactly_reaches_end", {"abcdefghij", "klmno"}, "abcdefghijklmno", 15, 0},
        RingCase{"wraps_over_oldest", {"abcdefghij", "klmnopqr"}, "defghijklmnopqr", 15, 3},
        RingCase{"wraps_twice", {"abcdefghij", "klmnopqr", "stuvwxyz"}, "lmnopqrstuvwxyz", 15, 11},
        RingCase{"chunk_of_capacity_keeps_write_position", {"abc", "0123456789ABCDE"}, "0123456789ABCDE",
                 15, 3},
        RingCase{"long_chunk_keeps_its_last_bytes", {"abc", "0123456789ABCDEFGHIJ"}, "56789ABCDEFGHIJ", 15,
                 3},
        RingCase{"small_chunk_after_long_chunk", {"abc", "0123456789ABCDEFGHIJ", "xy"}, "789ABCDEFGHIJxy",
                 15, 5}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

TEST(DataBufferTest, ClearingRuleComparesSecondsAndNanosecondsSeparately) {
    struct Case {
        const char* name;
        struct timespec first;
        struct timespec second;
        bool cleared;
    };
    // Worked case gap_of_2_3_seconds: the seconds go from 100 to 102 but the nanoseconds fall from
    // 800000000 to 100000000. The two fields are compared separately, so the ring is not cleared
    // even though more than two seconds passed.
    const std::vector<Case> cases = {
        {"same_second", {100, 200}, {100, 900}, false},
        {"next_second_larger_nanos", {100, 200}, {101, 300}, true},
        {"next_second_equal_nanos", {100, 200}, {101, 200}, true},
        {"gap_of_2_3_seconds_smaller_nanos", {100, 800000000}, {102, 100000000}, false},
        {"under_a_second_across_boundary", {100, 900000000}, {101, 100000000}, false},
        {"clock_set_back", {100, 200}, {99, 300}, false},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        DataBuffer buffer(16, clock.Get());
        clock.now = c.first;
        buffer.Append("abc", 3);
        clock.now = c.second;
        buffer.Append("de", 2);
        EXPECT_EQ(buffer.Contents(), c.cleared ? "de" : "abcde") << c.name;
    }
}

TEST(DataBufferTest, ClearEmptiesAndResetsTheClockStamp) {
    FakeClock clock;
    DataBuffer buffer(16, clock.Get());
    // 17 bytes overflow capacity 15, so the ring is full and wrapped before Clear runs.
    buffer.Append("abcdefghijklmnopq", 17);
    buffer.Clear();
    EXPECT_EQ(buffer.Used(), 0);
    EXPECT_EQ(buffer.WritePos(), 0);
    EXPECT_EQ(buffer.Contents(), "");
    // A clock at 0 keeps the append's own clearing out of it: only Clear emptied the storage.
    clock.now = {0, 0};
    buffer.Append("xy", 2);
    EXPECT_EQ(buffer.Contents(), "xy");
    buffer.AddPattern("^xy$");
    EXPECT_TRUE(buffer.MatchesPrompt()) << "old bytes must not trail the new ones";
}

TEST(DataBufferTest, NoPatternMeansMatch) {
    DataBuffer buffer(16);
    buffer.Append("anything", 8);
    EXPECT_TRUE(buffer.MatchesPrompt());
}

TEST(DataBufferTest, InvalidPatternIsIgnoredAndOthersStay) {
    DataBuffer buffer(16);
    // The two rejected patterns fail to compile as extended expressions: one has an unclosed group
    // and one a reversed range. With only "abc$" left, "xabc" matches, and after "d" the text ends
    // in "abcd", so it no longer matches.
    EXPECT_TRUE(buffer.AddPattern("abc$"));
    EXPECT_FALSE(buffer.AddPattern("(unclosed"));
    EXPECT_FALSE(buffer.AddPattern("[z-a]"));
    EXPECT_EQ(buffer.PatternCount(), 1u);
    buffer.Append("xabc", 4);
    EXPECT_TRUE(buffer.MatchesPrompt());
    buffer.Append("d", 1);
    EXPECT_FALSE(buffer.MatchesPrompt());
}

TEST(DataBufferTest, PatternsAreTriedInOrderAndAnyMatchCounts) {
    DataBuffer buffer(64);
    buffer.AddPattern("^first");
    buffer.AddPattern("second$");
    // One matching pattern is enough: "a second" fails "^first" but matches "second$".
    buffer.Append("a second", 8);
    EXPECT_TRUE(buffer.MatchesPrompt());
    buffer.Clear();
    buffer.Append("neither", 7);
    EXPECT_FALSE(buffer.MatchesPrompt());
}

TEST(DataBufferTest, WrappedRingIsTestedInOrder) {
    FakeClock clock;
    DataBuffer buffer(16, clock.Get());
    buffer.AddPattern(kDefaultPromptPattern);
    buffer.Append("0123456789", 10);
    buffer.Append("Password: ", 10);  // wraps: the ring holds "56789Password: " from writePos 5
    ASSERT_EQ(buffer.WritePos(), 5);
    // The match needs the ring read from its oldest byte at writePos, so that the tested text ends
    // with ": ".
    EXPECT_TRUE(buffer.MatchesPrompt());
}

TEST(DataBufferTest, OnlyTheLastCapacityBytesOfALongChunkAreTested) {
    // An anchored-at-start pattern shows exactly where the tested text begins.
    std::string head = "PROMPT";
    std::string kept(255, 'k');
    DataBuffer buffer(256);
    buffer.AddPattern("^PROMPT");
    std::string chunk = head + kept;  // 261 bytes: the head falls out
    // Capacity is 255 here, so the first 6 of the 261 bytes are dropped. The anchored pattern then
    // has nothing to match.
    buffer.Append(chunk.data(), chunk.size());
    EXPECT_FALSE(buffer.MatchesPrompt());

    buffer.Clear();
    std::string chunk2 = std::string(50, 'z') + head + std::string(249, 'k');  // last 255 start at head
    buffer.Append(chunk2.data(), chunk2.size());
    EXPECT_TRUE(buffer.MatchesPrompt());
}

struct PromptCase {
    const char* text;
    bool prompt;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.text; }

class DefaultPromptPatternTest : public ::testing::TestWithParam<PromptCase> {};

// The session adds the built-in pattern with its ending hint; both ways must agree.
TEST_P(DefaultPromptPatternTest, RecognisesPasswordPrompts) {
    for (const bool hinted : {false, true}) {
        DataBuffer buffer(256);
        ASSERT_TRUE(hinted ? buffer.AddPatternEndingIn(kDefaultPromptPattern, ':')
                           : buffer.AddPattern(kDefaultPromptPattern));
        std::string text = GetParam().text;
        buffer.Append(text.data(), text.size());
        EXPECT_EQ(buffer.MatchesPrompt(), GetParam().prompt)
            << '"' << text << '"' << (hinted ? " with the ending hint" : "");
    }
}

TEST(DataBufferTest, EndingHintReadsTheTextAsFarAsTheRegexEngineDoes) {
    DataBuffer buffer(64);
    // With the hint, the pattern still sees the text only up to the NUL. "Password:" therefore
    // ends the text and matches, while "Password: x" ends in a non-blank and fails.
    ASSERT_TRUE(buffer.AddPatternEndingIn("word:[[:space:]]*$", ':'));
    const std::string upToNul("Password:\0later", 15);  // the engine stops at the NUL
    buffer.Append(upToNul.data(), upToNul.size());
    EXPECT_TRUE(buffer.MatchesPrompt());
    buffer.Clear();
    buffer.Append("Password: x", 11);
    EXPECT_FALSE(buffer.MatchesPrompt());
}

// The results show that the default pattern ignores case and accepts only ASCII whitespace, \r\n
// included, after the colon. It rejects non-ASCII bytes after the colon, a newline before the
// colon, text after a newline, and other wording such as "passphrase".
INSTANTIATE_TEST_SUITE_P(
    Texts, DefaultPromptPatternTest,
    ::testing::Values(PromptCase{"[sudo] password for alice: ", true}, PromptCase{"Password:", true},
                      PromptCase{"PASSWORD:   ", true}, PromptCase{"Password:\r\n", true},
                      PromptCase{"Old password (again):", true}, PromptCase{"New UNIX password: ", true},
                      PromptCase{"Verify: ", true}, PromptCase{"Retype to verify new password:", true},
                      PromptCase{"Your answer is : ", true}, PromptCase{"your ANSWER is:", true},
                      PromptCase{"Password:\nwelcome", false}, PromptCase{"Password: x", false},
                      PromptCase{"password", false}, PromptCase{"Enter passphrase: ", false},
                      PromptCase{"Your answer is no:", false}, PromptCase{"$ ls\r\n", false},
                      PromptCase{"password\n:", false}, PromptCase{"Password:\t\v\f \r\n", true},
                      PromptCase{"Password:\xc2\xa0", false}, PromptCase{"   ", false},
                      PromptCase{"", false}));

}  // namespace
