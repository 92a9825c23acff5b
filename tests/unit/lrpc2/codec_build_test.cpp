// Byte layout of built messages and the rules for appending.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Creates an empty message for the given id from the shared message table with a reserve of 8
// header bytes, and reports a nonzero creation code as a test failure while still returning
// whatever pointer came back.
Lrpc2Message* create(uint32_t id) {
    int code = -1;
    Lrpc2Message* msg = Lrpc2MsgCreate(id, Lrpc2GetMessageTable(), 8, &code);
    EXPECT_EQ(code, 0);
    return msg;
}

// Copies the completed frame out of the message, so later checks compare plain bytes and do not
// depend on the message's buffer staying alive.
Bytes frameOf(Lrpc2Message* msg) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(Lrpc2MsgGetFrame(msg, &data, &length), 0);
    return Bytes(data, data + length);
}

// The fields after the reserved header and the id, end tag included.
Bytes fieldsOf(Lrpc2Message* msg) {
    // Skips 10 bytes: the 8 reserved header bytes plus the 2-byte little-endian id, leaving each
    // field's tag byte and the final end tag 0.
    const Bytes frame = frameOf(msg);
    return Bytes(frame.begin() + 10, frame.end());
}

// One table row: `name` becomes the test name suffix, `build` appends fields and returns the first
// nonzero code, and `fields` is the exact byte run expected after the id.
struct BuildCase {
    const char* name;
    std::function<int(Lrpc2Message*)> build;
    Bytes fields;
};

// Two payload bytes; cases pass lengths 2, 1 or 0 to show that only the given length is copied
// after the 4-byte little-endian length word.
const uint8_t kBlob[] = {0xDE, 0xAD};

class BuildBytes : public ::testing::TestWithParam<BuildCase> {};

// Completing is required before `fieldsOf`, because reading the frame of a message still being
// built gives 204.
TEST_P(BuildBytes, WritesTheExpectedFields) {
    const BuildCase& c = GetParam();
    Lrpc2Message* msg = create(10);
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(c.build(msg), 0);
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    EXPECT_EQ(fieldsOf(msg), c.fields);
    Lrpc2MsgFree(msg);
}

// The array ends at the nullptr entry, so three strings are written; the empty one still counts as
// an item with length 0.
const char* const kThree[] = {"a", "", "bc", nullptr};
// The array ends only at the entry with both sides null; a pair with one null side is still
// written, that side as length 0xFFFFFFFF.
const Lrpc2KeyValue kPairs[] = {{"k", "v"}, {nullptr, "x"}, {"y", nullptr}, {nullptr, nullptr}};

INSTANTIATE_TEST_SUITE_P(
    Fields, BuildBytes,
    ::testing::Values(
        BuildCase{"StringAbc", [](Lrpc2Message* m) { return Lrpc2MsgAddString(m, "abc"); },
                  {4, 3, 0, 0, 0, 'a', 'b', 'c', 0}},
        BuildCase{"NullString", [](Lrpc2Message* m) { return Lrpc2MsgAddString(m, nullptr); },
                  {4, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        BuildCase{"BoolNonZeroIsOne",
                  [](Lrpc2Message* m) { return Lrpc2MsgAddBool(m, static_cast<bool>(7)); },
                  {1, 1, 0}},
        BuildCase{"Int32", [](Lrpc2Message* m) { return Lrpc2MsgAddInt32(m, -2); },
                  {2, 0xFE, 0xFF, 0xFF, 0xFF, 0}},
        BuildCase{"UInt32", [](Lrpc2Message* m) { return Lrpc2MsgAddUInt32(m, 0x01020304); },
                  {3, 4, 3, 2, 1, 0}},
        BuildCase{"Blob", [](Lrpc2Message* m) { return Lrpc2MsgAddBlob(m, kBlob, 2); },
                  {6, 2, 0, 0, 0, 0xDE, 0xAD, 0}},
        BuildCase{"NullBlob", [](Lrpc2Message* m) { return Lrpc2MsgAddBlob(m, nullptr, 5); },
                  {6, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        BuildCase{"ZeroLengthBlobIsEmptyNotNull",
                  [](Lrpc2Message* m) { return Lrpc2MsgAddBlob(m, kBlob, 0); },
                  {6, 0, 0, 0, 0, 0}},
        BuildCase{"ListOfThreeHasCountPatched",
                  [](Lrpc2Message* m) {
                      // The list count is written as 0 when the list opens and rewritten to 3 at
                      // the close; list items carry no tag of their own, only a length word and
                      // bytes, for example "x" becomes 1,0,0,0,'x'.
                      int rc = Lrpc2MsgBeginList(m);
                      if (rc == 0) rc = Lrpc2MsgAddListString(m, "x");
                      if (rc == 0) rc = Lrpc2MsgAddListString(m, "yz");
                      if (rc == 0) rc = Lrpc2MsgAddListBlob(m, kBlob, 1);
                      return rc;
                  },
                  {7, 3, 0, 0, 0, 1, 0, 0, 0, 'x', 2, 0, 0, 0, 'y', 'z', 1, 0, 0, 0, 0xDE, 0}},
        BuildCase{"EmptyListHasCountZero", [](Lrpc2Message* m) { return Lrpc2MsgBeginList(m); },
                  {7, 0, 0, 0, 0, 0}},
        BuildCase{"NullTextInListIsEmptyItem",
                  [](Lrpc2Message* m) {
                      // Unlike a top-level null string, which is written as length 0xFFFFFFFF, a
                      // null string inside a list is written as an empty item of length 0.
                      int rc = Lrpc2MsgBeginList(m);
                      return rc == 0 ? Lrpc2MsgAddListString(m, nullptr) : rc;
                  },
                  {7, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        BuildCase{"NullBlobInListIsNullItem",
                  [](Lrpc2Message* m) {
                      // The length 4 is ignored when the pointer is null; the item becomes the
                      // 0xFFFFFFFF null marker.
                      int rc = Lrpc2MsgBeginList(m);
                      return rc == 0 ? Lrpc2MsgAddListBlob(m, nullptr, 4) : rc;
                  },
                  {7, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        BuildCase{"EmptyBlobInListIsNullItem",
                  [](Lrpc2Message* m) {
                      // Inside a list a zero-length blob becomes a null item, whereas the same
                      // call at top level writes an empty blob of length 0.
                      int rc = Lrpc2MsgBeginList(m);
                      return rc == 0 ? Lrpc2MsgAddListBlob(m, kBlob, 0) : rc;
                  },
                  {7, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        BuildCase{"ListClosedByNextField",
                  [](Lrpc2Message* m) {
                      // Appending an ordinary field closes the open list, fixing its count at 1
                      // before the bool's tag 1 and payload 0 are written.
                      int rc = Lrpc2MsgBeginList(m);
                      if (rc == 0) rc = Lrpc2MsgAddListString(m, "q");
                      if (rc == 0) rc = Lrpc2MsgAddBool(m, false);
                      return rc;
                  },
                  {7, 1, 0, 0, 0, 1, 0, 0, 0, 'q', 1, 0, 0}},
        BuildCase{"StringListAtOnce",
                  [](Lrpc2Message* m) { return Lrpc2MsgAddStringList(m, kThree); },
                  {7, 3, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 2, 0, 0, 0, 'b', 'c', 0}},
        BuildCase{"PairsAtOnce", [](Lrpc2Message* m) { return Lrpc2MsgAddPairs(m, kPairs); },
                  {8,    3,    0,    0,    0,    1, 0, 0, 0, 'k', 1, 0,    0,    0,    'v',
                   0xFF, 0xFF, 0xFF, 0xFF, 1,    0, 0, 0, 'x', 1,   0, 0,    0,    'y', 0xFF,
                   0xFF, 0xFF, 0xFF, 0}},
        BuildCase{"PairsOneByOneThenBeginAnother",
                  [](Lrpc2Message* m) {
                      // Beginning a list closes the open pairs with count 2; the new list then
                      // stays empty with count 0 until Complete closes it. The empty value "" is
                      // written as length 0, not as a null.
                      int rc = Lrpc2MsgBeginPairs(m);
                      if (rc == 0) rc = Lrpc2MsgAddPair(m, "a", "b");
                      if (rc == 0) rc = Lrpc2MsgAddPair(m, "c", "");
                      if (rc == 0) rc = Lrpc2MsgBeginList(m);
                      return rc;
                  },
                  {8, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b', 1, 0, 0, 0, 'c',
                   0, 0, 0, 0, 7, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// 8 zero header bytes, the id 10 as 0x0A,0x00, then the end tag 0, giving 11 bytes.
TEST(CodecBuild, EmptyMessageIsTheElevenByteFrame) {
    Lrpc2Message* msg = create(10);
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    // The transport fills the header in place; the codec leaves it zero.
    EXPECT_EQ(frameOf(msg), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x00, 0x00}));
    Lrpc2MsgFree(msg);
}

// Id 11 is not in the table, a null table is refused, and 0x1000A is refused even though its low
// 16 bits equal the known id 10. Each case gives a null message and code 205.
TEST(CodecBuild, CreateRefusesUnknownIdsAndMissingTable) {
    struct Case {
        uint32_t id;
        const Lrpc2MessageTable* table;
    };
    for (const Case& c : {Case{11, Lrpc2GetMessageTable()}, Case{10, nullptr},
                          Case{0x1000A, Lrpc2GetMessageTable()}}) {
        int code = 0;
        EXPECT_EQ(Lrpc2MsgCreate(c.id, c.table, 8, &code), nullptr) << c.id;
        EXPECT_EQ(code, 205) << c.id;
    }
}

// Item calls without their matching aggregate open give 201; a pair with both sides null gives
// 202, since that pair is the array terminator. A null array passed to AddStringList or AddPairs
// gives 201.
TEST(CodecBuild, AggregateItemsNeedTheirAggregateOpen) {
    Lrpc2Message* msg = create(10);
    EXPECT_EQ(Lrpc2MsgAddListString(msg, "a"), 201);
    EXPECT_EQ(Lrpc2MsgAddListBlob(msg, kBlob, 1), 201);
    EXPECT_EQ(Lrpc2MsgAddPair(msg, "k", "v"), 201);
    ASSERT_EQ(Lrpc2MsgBeginList(msg), 0);
    EXPECT_EQ(Lrpc2MsgAddPair(msg, "k", "v"), 201);  // a list is open, not pairs
    ASSERT_EQ(Lrpc2MsgBeginPairs(msg), 0);
    EXPECT_EQ(Lrpc2MsgAddListString(msg, "a"), 201);
    EXPECT_EQ(Lrpc2MsgAddPair(msg, nullptr, nullptr), 202);
    EXPECT_EQ(Lrpc2MsgAddStringList(msg, nullptr), 201);
    EXPECT_EQ(Lrpc2MsgAddPairs(msg, nullptr), 201);
    // Refused arguments do not spoil the message.
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    // A list with count 0 (tag 7) closed by BeginPairs, then pairs with count 0 (tag 8) closed by
    // Complete, then the end tag.
    EXPECT_EQ(fieldsOf(msg), (Bytes{7, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0}));
    Lrpc2MsgFree(msg);
}

// A completed built message can be read from its first field, and it refuses every further append,
// including a second Complete, with 203 without changing a byte.
TEST(CodecBuild, AppendingToACompletedMessageGives203AndKeepsItReadable) {
    Lrpc2Message* msg = create(10);
    ASSERT_EQ(Lrpc2MsgAddInt32(msg, 5), 0);
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    const Bytes before = frameOf(msg);
    EXPECT_EQ(Lrpc2MsgAddInt32(msg, 6), 203);
    EXPECT_EQ(Lrpc2MsgAddString(msg, "x"), 203);
    EXPECT_EQ(Lrpc2MsgBeginList(msg), 203);
    EXPECT_EQ(Lrpc2MsgComplete(msg), 203);
    EXPECT_EQ(frameOf(msg), before);
    int32_t value = 0;
    EXPECT_EQ(Lrpc2MsgGetInt32(msg, &value), 0);
    EXPECT_EQ(value, 5);
    Lrpc2MsgFree(msg);
}

// Code 200 marks the message invalid, and from then on append, complete and frame access all
// return 205.
TEST(CodecBuild, AfterAFailedAppendEveryOperationGives205) {
    Lrpc2Message* msg = create(10);
    // A length the buffer cannot grow to fails before the bytes are touched.
    EXPECT_EQ(Lrpc2MsgAddBlob(msg, kBlob, 0x80000000u), 200);
    EXPECT_EQ(msg->state, static_cast<uint32_t>(LRPC2_STATE_INVALID));
    EXPECT_EQ(Lrpc2MsgAddInt32(msg, 1), 205);
    EXPECT_EQ(Lrpc2MsgComplete(msg), 205);
    EXPECT_EQ(Lrpc2MsgGetFrame(msg, nullptr, nullptr), 205);
    Lrpc2MsgFree(msg);
}

// 0xFFFFFFFF is the null marker and 1<<32 does not fit the 4-byte length word, so both are refused
// with 201 and nothing is written; the empty list that follows is still valid.
TEST(CodecBuild, LengthsThatCannotTravelAreRefusedWithoutSpoilingTheMessage) {
    Lrpc2Message* msg = create(10);
    EXPECT_EQ(Lrpc2MsgAddBlob(msg, kBlob, 0xFFFFFFFFu), 201);
    EXPECT_EQ(Lrpc2MsgAddBlob(msg, kBlob, static_cast<size_t>(1) << 32), 201);
    ASSERT_EQ(Lrpc2MsgBeginList(msg), 0);
    EXPECT_EQ(Lrpc2MsgAddListBlob(msg, kBlob, 0xFFFFFFFFu), 201);
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    EXPECT_EQ(fieldsOf(msg), (Bytes{7, 0, 0, 0, 0, 0}));
    Lrpc2MsgFree(msg);
}

// A message still being built has no frame yet (204); a null message gives 205, and freeing null
// is accepted.
TEST(CodecBuild, FrameOfABuildingMessageIsNotCompleted) {
    Lrpc2Message* msg = create(10);
    EXPECT_EQ(Lrpc2MsgGetFrame(msg, nullptr, nullptr), 204);
    EXPECT_EQ(Lrpc2MsgGetFrame(nullptr, nullptr, nullptr), 205);
    Lrpc2MsgFree(msg);
    Lrpc2MsgFree(nullptr);
}

// Id 51 is used instead of 10. 300 uint32 fields of 5 bytes each (tag plus 4) force the buffer to
// grow well beyond its start size.
TEST(CodecBuild, LargeMessagesGrowAndKeepEveryByte) {
    Lrpc2Message* msg = create(51);
    std::string big(5000, 'q');
    // Fills the string with a repeating a-to-z pattern, so a misplaced or duplicated chunk after a
    // buffer grows would change the text.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(Lrpc2MsgAddUInt32(msg, static_cast<uint32_t>(i)), 0);
    ASSERT_EQ(Lrpc2MsgAddString(msg, big.c_str()), 0);
    ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
    // 8 + 2 + 1500 + 5 + 5000 + 1 = 6516 bytes: the header, the id, the uint32 fields, the
    // string's tag and length word, its text, and the end tag.
    EXPECT_EQ(frameOf(msg).size(), 8u + 2 + 300 * 5 + 5 + big.size() + 1);
    for (int i = 0; i < 300; ++i) {
        uint32_t value = 0;
        ASSERT_EQ(Lrpc2MsgGetUInt32(msg, &value), 0);
        ASSERT_EQ(value, static_cast<uint32_t>(i));
    }
    char* text = nullptr;
    ASSERT_EQ(Lrpc2MsgGetString(msg, &text), 0);
    EXPECT_EQ(std::string(text), big);
    Lrpc2MsgFreeString(text, false);
    Lrpc2MsgFree(msg);
}

}  // namespace
