// JSON texts of forwarded events, listings and asciicast files; the --since forms.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "json_text.h"

namespace cxd {
namespace {

struct JsonCase {
    const char* name;
    std::string bytes;
    std::string json;
};

class JsonStrings : public ::testing::TestWithParam<JsonCase> {};

// JsonString returns the value inside double quotes with its escapes.
TEST_P(JsonStrings, AreQuotedAndEscaped) { EXPECT_EQ(JsonString(GetParam().bytes), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStrings,
    ::testing::Values(JsonCase{"Plain", "ls -l", "\"ls -l\""},
                      JsonCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      JsonCase{"LineControls", "\r\n\t\b\f", "\"\\r\\n\\t\\b\\f\""},
                      JsonCase{"OtherControls", std::string("\x1b[0m\x7f\0", 6), "\"\\u001b[0m\\u007f\\u0000\""},
                      JsonCase{"Utf8IsKept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
                      JsonCase{"StrayContinuation", "a\x80z", "\"a\\ufffdz\""},
                      JsonCase{"CutSequence", "\xe2\x82", "\"\\ufffd\\ufffd\""},
                      JsonCase{"OverlongForm", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
                      JsonCase{"Surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
                      JsonCase{"AboveUnicode", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// IncompleteUtf8Tail counts the trailing bytes that begin a sequence more bytes could still
// complete: "ab\xc3" gives 1, while a finished sequence or a tail no byte can complete, such as
// two lone continuation bytes, gives 0.
TEST(Utf8Tail, CountsOnlyASequenceTheNextBytesCanComplete) {
    struct Case {
        std::string bytes;
        size_t tail;
    };
    for (const Case& c : {Case{"", 0}, Case{"abc", 0}, Case{"ab\xc3", 1}, Case{"a\xe2\x82", 2}, Case{"\xf0\x9f\x98", 3},
                          Case{"\xe2\x82\xac", 0}, Case{"x\xf0\x9f\x98\x80", 0}, Case{"\x80\x80", 0}}) {
        EXPECT_EQ(IncompleteUtf8Tail(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.tail)
            << c.bytes.size() << " bytes";
    }
}

// Output is padded with '=' to a multiple of four characters; the last pair covers a zero byte and
// 0xff.
TEST(Base64, MatchesTheStandardVectors) {
    for (const auto& [plain, coded] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
             {"foobar", "Zm9vYmFy"}, {std::string("\0\xff", 2), "AP8="}}) {
        EXPECT_EQ(Base64(plain.data(), plain.size()), coded) << coded;
    }
}

// The argument is microseconds since the epoch: 1700000000123456 is second 1700000000 plus 123456
// microseconds.
TEST(IsoTime, WritesMicrosecondsInUtc) {
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(IsoTime(1700000000123456ull), "2023-11-14T22:13:20.123456Z");
}

// Every accepted form yields microseconds; a bare date is midnight UTC, 1699920000, which is 80000
// s (22:13:20) before 1700000000, and a time without seconds is 20 s earlier than the same time
// with :20. Trailing text, an empty string and "@" without digits fail.
TEST(Since, AcceptsTheDocumentedFormsAndNothingElse) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t seconds;
    };
    for (const Case& c : {Case{"@0", true, 0}, Case{"@1700000000", true, 1700000000},
                          Case{"2023-11-14", true, 1699920000}, Case{"2023-11-14T22:13", true, 1700000000 - 20},
                          Case{"2023-11-14T22:13:20", true, 1700000000}, Case{"@", false, 0}, Case{"@12x", false, 0},
                          Case{"yesterday", false, 0}, Case{"2023-11-14 junk", false, 0}, Case{"", false, 0}}) {
        uint64_t us = 0;
        EXPECT_EQ(ParseSince(c.text, &us), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(us, c.seconds * 1000000) << c.text;
        }
    }
}

}  // namespace
}  // namespace cxd
