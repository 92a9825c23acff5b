/*
 * Tests the zfw conversions between 16 GUID bytes and their texts. kStorage writes the bytes in
 * stored order, while kGuid reverses the first three groups of 4, 2 and 2 bytes. The tests cover
 * dashed and plain hex strings, the extended distinguished name, the escaped form, parsing with
 * its lenient rules, validation, and swapping between the orders. Expected bytes are always given
 * as 32 hex digits in storage order through FromHexBytes.
 */
#include "zfw/guid.h"

#include <gtest/gtest.h>

#include <string>

#include "zfw/exception.h"

namespace {

using zfw::GuidBytes;
using zfw::GuidOrder;

GuidBytes Sequential() {
    GuidBytes guid;
    // Byte i holds i, so every position shows up in the output and a reordering is easy to read.
    for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(i);
    return guid;
}

GuidBytes FromHexBytes(const char* hex) {
    GuidBytes guid{};
    // Two hex digits make one byte through std::stoi in base 16: "fe" gives 254.
    for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return guid;
}

TEST(GuidFormatting, SequentialBytesInBothOrders) {
    const GuidBytes guid = Sequential();
    EXPECT_EQ(zfw::GuidToString(guid, GuidOrder::kStorage), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    // kGuid reverses bytes 0 to 3, 4 and 5, and 6 and 7; bytes 8 to 15 keep their order, giving
    // "03020100-0504-0706-0809-...".
    EXPECT_EQ(zfw::GuidToString(guid, GuidOrder::kGuid), "03020100-0504-0706-0809-0a0b0c0d0e0f");
    EXPECT_EQ(zfw::GuidToHex(guid, GuidOrder::kStorage), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(zfw::GuidToHex(guid, GuidOrder::kGuid), "03020100050407060809" "0a0b0c0d0e0f");
    // The extended form wraps the plain kGuid hex in "<GUID=" and ">".
    EXPECT_EQ(zfw::GuidToExtendedDn(guid, GuidOrder::kGuid), "<GUID=030201000504070608090a0b0c0d0e0f>");
    // Each byte becomes a backslash plus two lower-case hex digits, in storage order.
    EXPECT_EQ(zfw::GuidToEscaped(guid),
              "\\00\\01\\02\\03\\04\\05\\06\\07\\08\\09\\0a\\0b\\0c\\0d\\0e\\0f");
}

TEST(GuidFormatting, HighBytesUseLowerCaseDigits) {
    const GuidBytes guid = FromHexBytes("fedcba9876543210ffeeddccbbaa9988");
    EXPECT_EQ(zfw::GuidToString(guid, GuidOrder::kStorage), "fedcba98-7654-3210-ffee-ddccbbaa9988");
    EXPECT_EQ(zfw::GuidToEscaped(guid),
              "\\fe\\dc\\ba\\98\\76\\54\\32\\10\\ff\\ee\\dd\\cc\\bb\\aa\\99\\88");
}

struct ParseCase {
    const char* text;
    GuidOrder order;
    const char* storage_hex;  // expected bytes as 32 hex digits
};

class GuidFromStringTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GuidFromStringTest, ParsesToExpectedBytes) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(zfw::GuidFromString(c.text, c.order), FromHexBytes(c.storage_hex)) << c.text;
}

// Braces and upper-case digits are accepted, and "NULL" or empty text gives all zeros. In kGuid
// order "abcd" fills bytes 0 and 1, which land at positions 3 and 2 after reordering. In "1-2" the
// '-' takes the low-nibble place of the first byte and reads as 0, giving 0x10 then 0x20.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuidFromStringTest,
    ::testing::Values(
        ParseCase{"00010203-0405-0607-0809-0a0b0c0d0e0f", GuidOrder::kStorage, "000102030405060708090a0b0c0d0e0f"},
        ParseCase{"{00010203-0405-0607-0809-0A0B0C0D0E0F}", GuidOrder::kStorage, "000102030405060708090a0b0c0d0e0f"},
        ParseCase{"03020100-0504-0706-0809-0a0b0c0d0e0f", GuidOrder::kGuid, "000102030405060708090a0b0c0d0e0f"},
        ParseCase{"000102030405060708090a0b0c0d0e0f", GuidOrder::kStorage, "000102030405060708090a0b0c0d0e0f"},
        ParseCase{"NULL", GuidOrder::kStorage, "00000000000000000000000000000000"},
        ParseCase{"", GuidOrder::kGuid, "00000000000000000000000000000000"},
        // Short texts leave the remaining bytes zero; an odd last digit is a high nibble.
        ParseCase{"abcd", GuidOrder::kStorage, "abcd0000000000000000000000000000"},
        ParseCase{"abc", GuidOrder::kStorage, "abc00000000000000000000000000000"},
        ParseCase{"abcd", GuidOrder::kGuid, "0000cdab000000000000000000000000"},
        // Anything that is not a hex digit counts as 0.
        ParseCase{"zz11", GuidOrder::kStorage, "00110000000000000000000000000000"},
        // Separators are skipped only before a byte, not between its two digits.
        ParseCase{"1-2", GuidOrder::kStorage, "10200000000000000000000000000000"}));

TEST(GuidFromString, NullPointerIsAllZeros) {
    // A null pointer is treated like the empty text.
    EXPECT_EQ(zfw::GuidFromString(nullptr, GuidOrder::kStorage), GuidBytes{});
}

// Each format parses back to the same bytes when read in the order it was written in.
TEST(GuidFromString, RoundTripsBothOrders) {
    const GuidBytes guid = FromHexBytes("8899aabbccddeeff0011223344556677");
    for (GuidOrder order : {GuidOrder::kStorage, GuidOrder::kGuid}) {
        EXPECT_EQ(zfw::GuidFromString(zfw::GuidToString(guid, order).c_str(), order), guid);
        EXPECT_EQ(zfw::GuidFromString(zfw::GuidToHex(guid, order).c_str(), order), guid);
        EXPECT_EQ(zfw::GuidFromExtendedDn(zfw::GuidToExtendedDn(guid, order), order), guid);
    }
}

struct IsGuidCase {
    const char* text;
    bool expected;
};

class IsGuidStringTest : public ::testing::TestWithParam<IsGuidCase> {};

// Only the 36-character dashed form with hex digits of either case is accepted. A moved hyphen, a
// '+', a leading brace, the wrong length, empty text and null are rejected.
TEST_P(IsGuidStringTest, Classifies) {
    EXPECT_EQ(zfw::IsGuidString(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsGuidStringTest,
    ::testing::Values(IsGuidCase{"00010203-0405-0607-0809-0a0b0c0d0e0f", true},
                      IsGuidCase{"ABCDEF01-2345-6789-ABCD-EF0123456789", true},
                      IsGuidCase{"00010203-0405-0607-0809-0a0b0c0d0e0", false},    // 35 characters
                      IsGuidCase{"00010203-0405-0607-0809-0a0b0c0d0e0f0", false},  // 37 characters
                      IsGuidCase{"00010203-0405-0607-0809-0a0b0c0d0e0g", false},
                      IsGuidCase{"000102030-405-0607-0809-0a0b0c0d0e0f", false},   // hyphen moved
                      IsGuidCase{"00010203-0405-0607-0809+0a0b0c0d0e0f", false},
                      IsGuidCase{"{0010203-0405-0607-0809-0a0b0c0d0e0f", false},
                      IsGuidCase{"", false}, IsGuidCase{nullptr, false}));

// Read in kGuid order, the same text gives the sequential bytes; in kStorage order the digits are
// kept as written.
TEST(GuidExtendedDn, ReadsBothOrders) {
    const std::string text = "<GUID=030201000504070608090a0b0c0d0e0f>";
    EXPECT_EQ(zfw::GuidFromExtendedDn(text, GuidOrder::kGuid), Sequential());
    EXPECT_EQ(zfw::GuidFromExtendedDn(text, GuidOrder::kStorage),
              FromHexBytes("030201000504070608090a0b0c0d0e0f"));
}

// Every bad text must throw BadDataException, whose message is the text followed by " is not an
// extended distinguished name". A call that returns records a failure.
TEST(GuidExtendedDn, RefusesBadTexts) {
    for (const char* text : {"<guid=000102030405060708090a0b0c0d0e0f>",  // lower-case prefix
                             "GUID=000102030405060708090a0b0c0d0e0f", "", "<GUID=",
                             "<GUID=000102030405060708090a0b0c0d0e0>",    // 31 digits
                             "<GUID=000102030405060708090a0b0c0d0e0x>"}) {
        try {
            zfw::GuidFromExtendedDn(text, GuidOrder::kStorage);
            ADD_FAILURE() << "accepted " << text;
        } catch (const zfw::BadDataException& e) {
            EXPECT_EQ(std::string(e.what()), std::string(text) + " is not an extended distinguished name");
        }
    }
}

// SwapGuidString turns each order's dashed text into the other's: "00112233-4455-6677-..." becomes
// "33221100-5544-7766-..." and back.
TEST(GuidSwap, StringSwapMatchesOrderChange) {
    const GuidBytes guid = FromHexBytes("00112233445566778899aabbccddeeff");
    const std::string storage = zfw::GuidToString(guid, GuidOrder::kStorage);
    const std::string guid_order = zfw::GuidToString(guid, GuidOrder::kGuid);
    EXPECT_EQ(guid_order, "33221100-5544-7766-8899-aabbccddeeff");
    EXPECT_EQ(zfw::SwapGuidString(storage), guid_order);
    EXPECT_EQ(zfw::SwapGuidString(guid_order), storage);
}

// Texts of the wrong length, the empty one included, throw BadDataException.
TEST(GuidSwap, StringOfWrongLengthThrows) {
    EXPECT_THROW(zfw::SwapGuidString("0011"), zfw::BadDataException);
    EXPECT_THROW(zfw::SwapGuidString(""), zfw::BadDataException);
}

// Swapping reverses the first three groups, so doing it twice gives back the original. The storage
// text of the swapped bytes equals the kGuid text of the original.
TEST(GuidSwap, BytesSwapIsItsOwnInverse) {
    const GuidBytes guid = Sequential();
    const GuidBytes swapped = zfw::SwapGuidBytes(guid);
    EXPECT_EQ(swapped, FromHexBytes("030201000504070608090a0b0c0d0e0f"));
    EXPECT_EQ(zfw::SwapGuidBytes(swapped), guid);
    EXPECT_EQ(zfw::GuidToString(swapped, GuidOrder::kStorage), zfw::GuidToString(guid, GuidOrder::kGuid));
}

}  // namespace
