#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zcxfw/cx_line_reader.h"

namespace {

struct ReadOutcome {
    LineRead kind;
    std::string text;  // what the buffer holds for a line
};

std::vector<ReadOutcome> readAll(const std::string& content, size_t bufferSize) {
    std::string copy = content;
    FILE* file = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "r");
    std::vector<ReadOutcome> outcomes;
    if (!file) return outcomes;
    std::vector<char> buffer(bufferSize + 1, '#');
    // A bound on the reads: a reader that stops advancing fails here instead of hanging.
    for (size_t reads = 0; reads <= content.size() + 1; ++reads) {
        LineRead kind = readBoundedLine(file, buffer.data(), bufferSize);
        EXPECT_EQ(buffer[bufferSize], '#') << "wrote past the buffer";
        if (kind == LineRead::kEnd || kind == LineRead::kError) {
            outcomes.push_back({kind, ""});
            break;
        }
        outcomes.push_back({kind, kind == LineRead::kLine ? std::string(buffer.data()) : ""});
    }
    fclose(file);
    return outcomes;
}

struct LineCase {
    const char* what;
    std::string content;
    size_t bufferSize;
    std::vector<ReadOutcome> expected;
};

class BoundedLineReader : public ::testing::TestWithParam<LineCase> {};

TEST_P(BoundedLineReader, ReadsWholeLinesAndEndsAtEndOfFile) {
    const LineCase& c = GetParam();
    std::vector<ReadOutcome> got = readAll(c.content, c.bufferSize);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.expected[i].kind) << c.what << ", read " << i;
        EXPECT_EQ(got[i].text, c.expected[i].text) << c.what << ", read " << i;
    }
}

const LineRead L = LineRead::kLine, O = LineRead::kOverlong, E = LineRead::kEnd;

INSTANTIATE_TEST_SUITE_P(
    Lines, BoundedLineReader,
    ::testing::Values(
        LineCase{"empty file", "", 8, {{E, ""}}},
        LineCase{"lines with and without newline", "ab\ncd", 8, {{L, "ab"}, {L, "cd"}, {E, ""}}},
        LineCase{"empty lines", "\n\n", 8, {{L, ""}, {L, ""}, {E, ""}}},
        LineCase{"exactly the limit", "abcdefg\nx\n", 8, {{L, "abcdefg"}, {L, "x"}, {E, ""}}},
        LineCase{"one past the limit", "abcdefgh\nx\n", 8, {{O, ""}, {L, "x"}, {E, ""}}},
        LineCase{"overlong last line", "abcdefghij", 8, {{O, ""}, {E, ""}}},
        // Found by fuzzing: a one-byte buffer at the end of the file answered a line for ever.
        LineCase{"one-byte buffer", "a\n\n", 1, {{O, ""}, {L, ""}, {E, ""}}},
        // fgets hid how far it read when the line held a NUL byte, and the
        // tail of the overlong line came back as a line of its own.
        LineCase{"NUL byte in an overlong line", std::string("a\0bcdefghTAIL\nx\n", 16), 8,
                 {{O, ""}, {L, "x"}, {E, ""}}},
        LineCase{"NUL byte in a short line", std::string("a\0b\nx\n", 6), 8,
                 {{L, "a"}, {L, "x"}, {E, ""}}}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
