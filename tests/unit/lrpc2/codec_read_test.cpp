// Reading fields back, frame validation, and what reads leave behind on failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame with a zeroed 8-byte header area, the id and the given fields (end tag included).
Bytes frame(uint16_t id, const Bytes& fields) {
    // Builds a frame by hand the way the codec lays it out: the id goes little-endian after 8 zero
    // header bytes, for example 500 becomes 0xF4,0x01.
    Bytes f(8, 0);
    f.push_back(static_cast<uint8_t>(id & 0xFF));
    f.push_back(static_cast<uint8_t>(id >> 8));
    f.insert(f.end(), fields.begin(), fields.end());
    return f;
}

// Parses from a local copy with the copy flag set, so the caller's vector is never changed; the
// local copy is destroyed when this returns.
Lrpc2Message* parse(const Bytes& bytes, int* code) {
    Bytes copy = bytes;
    return Lrpc2MsgParse(copy.data(), copy.size(), true, Lrpc2GetMessageTable(), 8, code);
}

// Parses and reports any nonzero code as a failure; the returned message may still be null.
Lrpc2Message* parseOk(const Bytes& bytes) {
    int code = -1;
    Lrpc2Message* msg = parse(bytes, &code);
    EXPECT_EQ(code, 0);
    return msg;
}

// One frame case: `fields` follows id 10, and `valid` says whether parsing must succeed with code
// 0 or fail with a null message and 205.
struct FrameCase {
    const char* name;
    Bytes fields;
    bool valid;
};

class FrameValidation : public ::testing::TestWithParam<FrameCase> {};

// Lrpc2MsgFree accepts the null message returned for invalid frames.
TEST_P(FrameValidation, AcceptsOnlyWellFormedFrames) {
    const FrameCase& c = GetParam();
    int code = -1;
    Lrpc2Message* msg = parse(frame(10, c.fields), &code);
    EXPECT_EQ(msg != nullptr, c.valid);
    EXPECT_EQ(code, c.valid ? 0 : 205);
    Lrpc2MsgFree(msg);
}

// EveryKind has one field per tag 1 to 8: bool, int32, uint32, string "a", a tag-5 null, an empty
// blob, a list of a null item and "z", and one pair of a null key and an empty value. The invalid
// cases cover a trailing byte, a missing end tag, a short payload, and counts of items that the
// remaining bytes cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameValidation,
    ::testing::Values(
        FrameCase{"Empty", {0}, true},
        FrameCase{"EveryKind",
                  {1, 1, 2, 1, 2, 3, 4, 3, 9, 9, 9, 9, 4, 1, 0, 0, 0, 'a', 5, 0xFF, 0xFF, 0xFF,
                   0xFF, 6, 0, 0, 0, 0, 7, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'z', 8, 1,
                   0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0},
                  true},
        FrameCase{"ByteAfterEndTag", {0, 0}, false},
        FrameCase{"NoEndTag", {1, 1}, false},
        FrameCase{"NothingAfterId", {}, false},
        FrameCase{"TagAboveEight", {9, 0}, false},
        FrameCase{"TruncatedInt", {2, 1, 2, 0}, false},
        FrameCase{"StringLongerThanFrame", {4, 5, 0, 0, 0, 'a', 0}, false},
        FrameCase{"ListCountBeyondItems", {7, 2, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        FrameCase{"PairsNeedTwoItemsEach", {8, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        FrameCase{"HugeListCount", {7, 0xFF, 0xFF, 0xFF, 0x7F, 0}, false},
        FrameCase{"BoolWithoutPayload", {1}, false}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// A null pointer, a zero length, and 7 bytes that cannot hold the 8-byte reserve are all refused
// with 205.
TEST(CodecParse, RefusesMissingOrShortInput) {
    int code = -1;
    uint8_t one = 0;
    EXPECT_EQ(Lrpc2MsgParse(nullptr, 11, true, Lrpc2GetMessageTable(), 8, &code), nullptr);
    EXPECT_EQ(code, 205);
    EXPECT_EQ(Lrpc2MsgParse(&one, 0, true, Lrpc2GetMessageTable(), 8, &code), nullptr);
    EXPECT_EQ(code, 205);
    Bytes shortFrame = {0, 0, 0, 0, 10, 0, 0};  // reserve 8 larger than the data
    EXPECT_EQ(Lrpc2MsgParse(shortFrame.data(), shortFrame.size(), true, Lrpc2GetMessageTable(), 8,
                            &code),
              nullptr);
    EXPECT_EQ(code, 205);
}

// The buffer comes from malloc because, with the copy flag false, the message keeps the caller's
// pointer and frees it. The sensitive and one-way answers come from the table's entry for id 500.
TEST(CodecParse, WithoutCopyTheMessageOwnsTheCallersBuffer) {
    const Bytes f = frame(500, {3, 7, 0, 0, 0, 0});
    auto* data = static_cast<uint8_t*>(malloc(f.size()));
    memcpy(data, f.data(), f.size());
    int code = -1;
    Lrpc2Message* msg = Lrpc2MsgParse(data, f.size(), false, Lrpc2GetMessageTable(), 8, &code);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->dataStart, data);
    uint16_t id = 0;
    EXPECT_EQ(Lrpc2MsgGetId(msg, &id), 0);
    EXPECT_EQ(id, 500);
    EXPECT_TRUE(Lrpc2MsgIsSensitive(msg));
    EXPECT_EQ(Lrpc2MsgIsOneWay(msg), 0);
    Lrpc2MsgFree(msg);  // frees `data`; the leak checker of a sanitizer build would notice
}

// At the end tag every typed read gives 203, while PeekType succeeds and reports tag 0.
TEST(CodecRead, EmptyMessageReadsAsAtEndForEveryKind) {
    Lrpc2Message* msg = parseOk(frame(10, {0}));
    ASSERT_NE(msg, nullptr);
    bool b;
    int32_t i;
    uint32_t u;
    char* s = nullptr;
    uint8_t* blob = nullptr;
    uint32_t length;
    char** list = nullptr;
    Lrpc2Pair* pairs = nullptr;
    Lrpc2BlobItem* items = nullptr;
    EXPECT_EQ(Lrpc2MsgGetBool(msg, &b), 203);
    EXPECT_EQ(Lrpc2MsgGetInt32(msg, &i), 203);
    EXPECT_EQ(Lrpc2MsgGetUInt32(msg, &u), 203);
    EXPECT_EQ(Lrpc2MsgGetString(msg, &s), 203);
    EXPECT_EQ(Lrpc2MsgGetBlob(msg, &blob, &length), 203);
    EXPECT_EQ(Lrpc2MsgGetStringList(msg, &list), 203);
    EXPECT_EQ(Lrpc2MsgGetBlobList(msg, &items), 203);
    EXPECT_EQ(Lrpc2MsgGetPairs(msg, &pairs), 203);
    EXPECT_EQ(Lrpc2MsgAtEnd(msg), 203);
    uint8_t tag = 99;
    EXPECT_EQ(Lrpc2MsgPeekType(msg, &tag), 0);
    EXPECT_EQ(tag, 0);
    Lrpc2MsgFree(msg);
}

// 0xF9,0xFF,0xFF,0xFF is -7 as a little-endian int32. Reads of the wrong kind give 202 without
// moving the cursor, so the int32 is still read next. AtEnd gives 0 while fields remain and 203
// after the last one.
TEST(CodecRead, WrongKindGives202AndLeavesTheCursor) {
    Lrpc2Message* msg = parseOk(frame(10, {2, 0xF9, 0xFF, 0xFF, 0xFF, 0}));
    uint32_t u = 0;
    char* s = nullptr;
    EXPECT_EQ(Lrpc2MsgGetUInt32(msg, &u), 202);
    EXPECT_EQ(Lrpc2MsgGetString(msg, &s), 202);
    EXPECT_EQ(Lrpc2MsgAtEnd(msg), 0);
    int32_t i = 0;
    EXPECT_EQ(Lrpc2MsgGetInt32(msg, &i), 0);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(Lrpc2MsgAtEnd(msg), 203);
    Lrpc2MsgFree(msg);
}

// Every kind written by the builder reads back in order, including the nulls: a null string reads
// as nullptr, and a null blob reads as nullptr with length 0.
TEST(CodecRead, BuiltMessageReadsBackField_by_field) {
    int code = 0;
    Lrpc2Message* msg = Lrpc2MsgCreate(201, Lrpc2GetMessageTable(), 8, &code);
    const uint8_t blob[] = {1, 2, 3};
    const char* const texts[] = {"one", "two", nullptr};
    const Lrpc2KeyValue kv[] = {{"k", "v"}, {"n", nullptr}, {nullptr, nullptr}};
    ASSERT_EQ(Lrpc2MsgAddBool(msg, true), 0);
    ASSERT_EQ(Lrpc2MsgAddInt32(msg, -40), 0);
    ASSERT_EQ(Lrpc2MsgAddUInt32(msg, 4000000000u), 0);
    ASSERT_EQ(Lrpc2MsgAddString(msg, "text"), 0);
    ASSERT_EQ(Lrpc2MsgAddString(msg, nullptr), 0);
    ASSERT_EQ(Lrpc2MsgAddBlob(msg, blob, sizeof blob), 0);
    ASSERT_EQ(Lrpc2MsgAddBlob(msg, nullptr, 0), 0);
    ASSERT_EQ(Lrpc2MsgAddStringList(msg, texts), 0);
    ASSERT_EQ(Lrpc2MsgBeginList(msg), 0);
    ASSERT_EQ(Lrpc2MsgAddListBlob(msg, blob, 2), 0);
    ASSERT_EQ(Lrpc2MsgAddListBlob(msg, nullptr, 0), 0);
    ASSERT_EQ(Lrpc2MsgAddListString(msg, ""), 0);
    ASSERT_EQ(Lrpc2MsgAddPairs(msg, kv), 0);
    ASSERT_EQ(Lrpc2MsgAddString(msg, "skipped"), 0);
    ASSERT_EQ(Lrpc2MsgAddInt32(msg, 1), 0);
    ASSERT_EQ(Lrpc2MsgAddInt32(msg, 2), 0);
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);

    bool b = false;
    int32_t i = 0;
    uint32_t u = 0;
    char* s = nullptr;
    ASSERT_EQ(Lrpc2MsgGetBool(msg, &b), 0);
    EXPECT_TRUE(b);
    ASSERT_EQ(Lrpc2MsgGetInt32(msg, &i), 0);
    EXPECT_EQ(i, -40);
    ASSERT_EQ(Lrpc2MsgGetUInt32(msg, &u), 0);
    EXPECT_EQ(u, 4000000000u);
    ASSERT_EQ(Lrpc2MsgGetString(msg, &s), 0);
    EXPECT_STREQ(s, "text");
    Lrpc2MsgFreeString(s, true);
    ASSERT_EQ(Lrpc2MsgGetString(msg, &s), 0);
    EXPECT_EQ(s, nullptr);

    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(Lrpc2MsgGetBlob(msg, &data, &length), 0);
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{1, 2, 3}));
    Lrpc2MsgFreeBlob(data, length, true);
    ASSERT_EQ(Lrpc2MsgGetBlob(msg, &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);

    // The string list is nullptr-terminated, so three fields written from texts come back as two
    // strings and a nullptr.
    char** list = nullptr;
    ASSERT_EQ(Lrpc2MsgGetStringList(msg, &list), 0);
    EXPECT_STREQ(list[0], "one");
    EXPECT_STREQ(list[1], "two");
    EXPECT_EQ(list[2], nullptr);
    Lrpc2MsgFreeStringList(list, true);

    // A null item keeps LRPC2_NULL_LENGTH, an empty item has a non-null pointer and length 0, and
    // only the terminator has both null and 0.
    Lrpc2BlobItem* items = nullptr;
    ASSERT_EQ(Lrpc2MsgGetBlobList(msg, &items), 0);
    EXPECT_EQ(Bytes(items[0].data, items[0].data + items[0].length), (Bytes{1, 2}));
    EXPECT_EQ(items[1].length, LRPC2_NULL_LENGTH);  // null item, distinct from the terminator
    EXPECT_EQ(items[1].data, nullptr);
    EXPECT_EQ(items[2].length, 0u);  // empty item
    EXPECT_NE(items[2].data, nullptr);
    EXPECT_EQ(items[3].length, 0u);
    EXPECT_EQ(items[3].data, nullptr);
    Lrpc2MsgFreeBlobList(items, true);

    Lrpc2Pair* pairs = nullptr;
    ASSERT_EQ(Lrpc2MsgGetPairs(msg, &pairs), 0);
    EXPECT_STREQ(pairs[0].key, "k");
    EXPECT_STREQ(pairs[0].value, "v");
    EXPECT_STREQ(pairs[1].key, "n");
    EXPECT_EQ(pairs[1].value, nullptr);
    EXPECT_EQ(pairs[2].key, nullptr);
    EXPECT_EQ(pairs[2].value, nullptr);
    Lrpc2MsgFreePairs(pairs, true);

    // A null destination consumes the string without returning it, which moves the cursor on to
    // the int32 fields.
    ASSERT_EQ(Lrpc2MsgGetString(msg, nullptr), 0);  // skipped without a destination
    int32_t* values = nullptr;
    ASSERT_EQ(Lrpc2MsgGetInt32Array(msg, 2, &values), 0);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    Lrpc2MsgFreeArray(values);
    EXPECT_EQ(Lrpc2MsgAtEnd(msg), 203);
    Lrpc2MsgFree(msg);
}

// The fields are int32 1, uint32 2 and int32 3. The sentinel 0x1 shows the output is overwritten
// with nullptr, both for a count of 0 and on failure. Failed array reads leave the cursor, so the
// later single read still gets 1.
TEST(CodecRead, ArraysAreCheckedBeforeAnyIsConsumed) {
    Lrpc2Message* msg = parseOk(frame(10, {2, 1, 0, 0, 0, 3, 2, 0, 0, 0, 2, 3, 0, 0, 0, 0}));
    int32_t* ints = reinterpret_cast<int32_t*>(0x1);
    EXPECT_EQ(Lrpc2MsgGetInt32Array(msg, 0, &ints), 0);
    EXPECT_EQ(ints, nullptr);
    EXPECT_EQ(Lrpc2MsgGetInt32Array(msg, 2, &ints), 202);  // second field is a uint32
    EXPECT_EQ(ints, nullptr);
    EXPECT_EQ(Lrpc2MsgGetInt32Array(msg, 1000000000, &ints), 202);
    int32_t first = 0;
    ASSERT_EQ(Lrpc2MsgGetInt32(msg, &first), 0);
    EXPECT_EQ(first, 1);
    uint32_t* uints = nullptr;
    EXPECT_EQ(Lrpc2MsgGetUInt32Array(msg, 2, &uints), 202);
    ASSERT_EQ(Lrpc2MsgGetUInt32Array(msg, 1, &uints), 0);
    EXPECT_EQ(uints[0], 2u);
    Lrpc2MsgFreeArray(uints);
    // Only int32 3 remains before the end tag, so asking for two reaches the end and gives 203.
    EXPECT_EQ(Lrpc2MsgGetInt32Array(msg, 2, &ints), 203);  // one int32 left before the end
    Lrpc2MsgFree(msg);
}

// The 0xFFFFFFFF item becomes "" instead of nullptr, because nullptr would end the list early and
// lose "c".
TEST(CodecRead, NullItemInAStringListReadsAsEmptyTextSoNoEntryIsLost) {
    Lrpc2Message* msg = parseOk(
        frame(10, {7, 3, 0, 0, 0, 1, 0, 0, 0, 'a', 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'c', 0}));
    char** list = nullptr;
    ASSERT_EQ(Lrpc2MsgGetStringList(msg, &list), 0);
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "");
    EXPECT_STREQ(list[2], "c");
    EXPECT_EQ(list[3], nullptr);
    Lrpc2MsgFreeStringList(list, false);
    Lrpc2MsgFree(msg);
}

// The second pair has two null lengths, which is the terminator's shape, so the whole read gives
// 202, returns nullptr and leaves the cursor on the pairs tag.
TEST(CodecRead, PairWithBothNullIsRefusedAndTheCursorStays) {
    Lrpc2Message* msg = parseOk(frame(10, {8, 2, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 0, 0, 0, 'v', 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
    Lrpc2Pair* pairs = nullptr;
    EXPECT_EQ(Lrpc2MsgGetPairs(msg, &pairs), 202);
    EXPECT_EQ(pairs, nullptr);
    uint8_t tag = 0;
    ASSERT_EQ(Lrpc2MsgPeekType(msg, &tag), 0);
    EXPECT_EQ(tag, LRPC2_TAG_PAIRS);
    Lrpc2MsgFree(msg);
}

// The frame pointer refers to the message's own buffer, so writing through it changes what is
// read. Offset 11 is past 8 header bytes, 2 id bytes and the list tag.
TEST(CodecRead, ListCountOfAllOnesIsInvalid) {
    int code = 0;
    Lrpc2Message* msg = Lrpc2MsgCreate(10, Lrpc2GetMessageTable(), 8, &code);
    ASSERT_EQ(Lrpc2MsgBeginList(msg), 0);
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(Lrpc2MsgGetFrame(msg, &data, &length), 0);
    memset(data + 11, 0xFF, 4);  // the list's count word
    char** list = nullptr;
    EXPECT_EQ(Lrpc2MsgGetStringList(msg, &list), 205);
    Lrpc2Pair* pairs = nullptr;
    // The field is a list, not pairs, so the kind check answers 202.
    EXPECT_EQ(Lrpc2MsgGetPairs(msg, &pairs), 202);
    Lrpc2MsgFree(msg);
}

// Tag 5 is a different kind from tag 4, so GetString refuses it even though the layout is the
// same.
TEST(CodecRead, StringOfTheSecondKindIsNotReadAsAString) {
    Lrpc2Message* msg = parseOk(frame(10, {5, 1, 0, 0, 0, 'x', 0}));
    char* s = nullptr;
    EXPECT_EQ(Lrpc2MsgGetString(msg, &s), 202);
    Lrpc2MsgFree(msg);
}

// Reads and queries need a parsed or completed message; both null and a message still being built
// give 205.
TEST(CodecRead, OperationsOnMissingOrBuildingMessagesGive205) {
    int code = 0;
    Lrpc2Message* building = Lrpc2MsgCreate(10, Lrpc2GetMessageTable(), 8, &code);
    for (Lrpc2Message* msg : {static_cast<Lrpc2Message*>(nullptr), building}) {
        int32_t i;
        uint16_t id;
        EXPECT_EQ(Lrpc2MsgGetInt32(msg, &i), 205);
        EXPECT_EQ(Lrpc2MsgGetId(msg, &id), 205);
        EXPECT_EQ(Lrpc2MsgIsOneWay(msg), 205);
        EXPECT_EQ(Lrpc2MsgAtEnd(msg), 205);
    }
    Lrpc2MsgFree(building);
}

// Only codes 200 to 205 have text; 0 and 206 give nullptr.
TEST(CodecText, EveryCodecCodeHasItsText) {
    const std::pair<int, const char*> texts[] = {
        {200, "Out of memory"},       {201, "Unexpected data"},
        {202, "Incorrect data type"}, {203, "At end of message"},
        {204, "Message not completed"}, {205, "Message invalid"}};
    for (const auto& t : texts) EXPECT_STREQ(Lrpc2MsgErrorText(t.first), t.second);
    EXPECT_EQ(Lrpc2MsgErrorText(0), nullptr);
    EXPECT_EQ(Lrpc2MsgErrorText(206), nullptr);
}

}  // namespace
