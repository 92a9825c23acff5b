// The tool's JSON: nesting and commas, and strings escaped so any path or message stays valid.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One quoting case: a name used for the generated test, the raw text and the exact JSON expected.
struct Quoting {
    const char* name;
    std::string text;
    std::string json;
};

void PrintTo(const Quoting& c, std::ostream* os) {
    *os << c.name;
}

class JsonQuoting : public ::testing::TestWithParam<Quoting> {};

TEST_P(JsonQuoting, EscapesWhatJsonRequires) {
    EXPECT_EQ(JsonQuoted(GetParam().text), GetParam().json);
}

const Quoting kQuotings[] = {
    {"Plain", "/bin/bash", "\"/bin/bash\""},
    {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"ShortEscapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
    {"OtherControls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
    {"NulInside", std::string("a\0b", 3), "\"a\\u0000b\""},
    {"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
     "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
    {"LoneContinuationByte", "a\x80z", "\"a\\u0080z\""},
    {"TruncatedSequence", "a\xe2\x82", "\"a\\u00e2\\u0082\""},
    {"OverlongEncoding", "\xc0\xaf", "\"\\u00c0\\u00af\""},
    {"Surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
};

// The fourth argument names each instance after its name field instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, JsonQuoting, ::testing::ValuesIn(kQuotings),
                         [](const ::testing::TestParamInfo<Quoting>& info) {
                             return info.param.name;
                         });

TEST(JsonWriter, NestsObjectsAndArraysWithCommas) {
    JsonWriter json;
    // Member writes a key and a value; commas come from call order alone, so the test checks them
    // between members, between array elements and not inside empty containers.
    json.BeginObject().Member("ok", false).Member("count", 2);
    json.Key("shells").BeginArray();
    json.BeginObject().Member("path", "/bin/bash").Member("state", "audited").EndObject();
    json.BeginObject().Member("path", "/bin/a\"b").EndObject();
    json.EndArray();
    json.Key("empty").BeginArray().EndArray();
    json.Key("nothing").Null().Key("inner").BeginObject().EndObject();
    json.EndObject();
    // Text ends with a newline after the closing brace.
    EXPECT_EQ(
        json.Text(),
        "{\"ok\":false,\"count\":2,\"shells\":[{\"path\":\"/bin/bash\",\"state\":\"audited\"},"
        "{\"path\":\"/bin/a\\\"b\"}],\"empty\":[],\"nothing\":null,\"inner\":{}}\n");
}

TEST(JsonWriter, ArrayOfScalars) {
    JsonWriter json;
    json.BeginArray().Number(-3).Bool(true).String("x").Null().EndArray();
    EXPECT_EQ(json.Text(), "[-3,true,\"x\",null]\n");
}

}  // namespace
