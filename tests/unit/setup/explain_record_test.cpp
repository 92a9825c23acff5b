// The findings passed from the evaluating child: any text survives the trip.
#include "explain_record.h"

#include <gtest/gtest.h>

namespace {

TEST(ExplainRecord, EveryTextSurvivesEncoding) {
    ExplainRecord record;
    record.Add("notice", "line one\nline\ttwo \\n not an escape\\");
    record.Add("empty", "");
    record.Add("key\twith tab", "value");
    record.Add("verdict", "drop-out");
    record.Add("verdict", "audit");  // the later value replaces the earlier one
    const ExplainRecord decoded = ExplainRecord::Decode(record.Encode());
    EXPECT_EQ(decoded.Fields(), record.Fields());
    EXPECT_EQ(decoded.Get("verdict"), "audit");
    EXPECT_TRUE(decoded.Has("empty"));
    EXPECT_FALSE(decoded.Has("rule"));
    EXPECT_EQ(decoded.Get("rule"), "");
}

TEST(ExplainRecord, TruncatedInputKeepsCompleteLines) {
    const ExplainRecord decoded = ExplainRecord::Decode("user\tzcxtest\nverdict");
    EXPECT_EQ(decoded.Get("user"), "zcxtest");
    EXPECT_FALSE(decoded.Has("verdict"));
}

}  // namespace
