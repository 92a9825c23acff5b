// The session record: what is written reads back exactly, and a record cut anywhere or damaged
// is told apart from a whole one.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_format.h"

namespace cxd {
namespace {

// A record in an anonymous file, as the reader sees files.
class MemoryFile {
public:
    // memfd_create gives an unnamed in-memory file, and the write must store every byte. The
    // descriptor is closed by the destructor.
    explicit MemoryFile(const std::string& bytes) : fd_(memfd_create("record", MFD_CLOEXEC)) {
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ~MemoryFile() { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The magic, then one entry of each kind with rising times: start attributes with a NUL inside a
// value, binary output data, a window size, an empty input chunk, a process-group id and an end.
std::string SampleRecord() {
    std::string record(kRecordMagic, sizeof(kRecordMagic));
    EncodeAttributesEntry(EntryType::kStart, 1000, {{"user", "alice"}, {"args", std::string("a\0b", 3)}}, &record);
    const std::string binary("\0\xff\r\n\x1b[0m", 8);
    EncodeDataEntry(2000, kStreamOutput, 7, binary.data(), binary.size(), &record);
    EncodeWinsizeEntry(3000, WinsizeEntry{8, 100, 30, 640, 480}, &record);
    EncodeDataEntry(3500, kStreamInput, 9, "", 0, &record);
    EncodePgidEntry(4000, 4242, &record);
    EncodeEndEntry(5000, 0, &record);
    return record;
}

TEST(RecordFormat, EveryEntryReadsBackExactly) {
    MemoryFile file(SampleRecord());
    RecordReader reader(file.fd());
    // ReadHeader checks the magic before any Next.
    ASSERT_TRUE(reader.ReadHeader());

    ASSERT_EQ(reader.Next(), RecordReader::kEntry);
    EXPECT_EQ(reader.type(), EntryType::kStart);
    EXPECT_EQ(reader.timeUs(), 1000u);
    Attributes attributes;
    ASSERT_TRUE(DecodeAttributes(reader.payload().data(), reader.payload().size(), &attributes));
    EXPECT_EQ(AttributeOf(attributes, "user"), "alice");
    EXPECT_EQ(AttributeOf(attributes, "args"), std::string("a\0b", 3));
    // AttributeOf gives "" for an absent key.
    EXPECT_EQ(AttributeOf(attributes, "missing"), "");

    ASSERT_EQ(reader.Next(), RecordReader::kEntry);
    DataEntry data;
    ASSERT_TRUE(DecodeData(reader.payload().data(), reader.payload().size(), &data));
    EXPECT_EQ(data.stream, kStreamOutput);
    EXPECT_EQ(data.sequence, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.bytes), data.length), std::string("\0\xff\r\n\x1b[0m", 8));

    ASSERT_EQ(reader.Next(), RecordReader::kEntry);
    WinsizeEntry w;
    ASSERT_TRUE(DecodeWinsize(reader.payload().data(), reader.payload().size(), &w));
    EXPECT_EQ(w.sequence, 8u);
    EXPECT_EQ(w.columns, 100);
    EXPECT_EQ(w.rows, 30);
    EXPECT_EQ(w.xPixels, 640);
    EXPECT_EQ(w.yPixels, 480);

    ASSERT_EQ(reader.Next(), RecordReader::kEntry);
    ASSERT_TRUE(DecodeData(reader.payload().data(), reader.payload().size(), &data));
    EXPECT_EQ(data.stream, kStreamInput);
    EXPECT_EQ(data.length, 0u);

    ASSERT_EQ(reader.Next(), RecordReader::kEntry);
    int32_t pid = 0;
    ASSERT_TRUE(DecodeInt32(reader.payload().data(), reader.payload().size(), &pid));
    EXPECT_EQ(pid, 4242);

    ASSERT_EQ(reader.Next(), RecordReader::kEntry);
    EXPECT_EQ(reader.type(), EntryType::kEnd);
    EXPECT_EQ(reader.timeUs(), 5000u);
    // After the end entry Next reports kEnd, and GoodLength covers the whole record.
    EXPECT_EQ(reader.Next(), RecordReader::kEnd);
    EXPECT_EQ(reader.GoodLength(), SampleRecord().size());
}

TEST(RecordFormat, ARecordCutAnywhereEndsAtItsLastWholeEntry) {
    const std::string whole = SampleRecord();
    // Where each entry ends.
    std::vector<size_t> ends;
    {
        MemoryFile file(whole);
        RecordReader reader(file.fd());
        ASSERT_TRUE(reader.ReadHeader());
        // ends holds GoodLength after the magic and after each entry, so its first value is the
        // magic's size and its last the whole record's size.
        ends.push_back(reader.GoodLength());
        while (reader.Next() == RecordReader::kEntry) ends.push_back(reader.GoodLength());
    }
    // Every cut from the magic alone up to one byte short of the whole record is tried.
    for (size_t cut = sizeof(kRecordMagic); cut < whole.size(); ++cut) {
        MemoryFile file(whole.substr(0, cut));
        RecordReader reader(file.fd());
        ASSERT_TRUE(reader.ReadHeader());
        RecordReader::Result result;
        while ((result = reader.Next()) == RecordReader::kEntry) {
        }
        // The expected length is the largest entry end not past the cut; the reader reports kEnd
        // only when the cut falls exactly on such an end, and kTruncated otherwise. A cut at the
        // magic's size reads kEnd with GoodLength equal to the magic alone.
        size_t expected = 0;
        for (size_t end : ends) {
            if (end <= cut) expected = end;
        }
        EXPECT_EQ(result, expected == cut ? RecordReader::kEnd : RecordReader::kTruncated) << "cut at " << cut;
        EXPECT_EQ(reader.GoodLength(), expected) << "cut at " << cut;
    }
}

struct DamageCase {
    const char* name;
    std::string bytes;
    bool header;
    RecordReader::Result first;
};

class RecordDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RecordDamage, IsRefused) {
    MemoryFile file(GetParam().bytes);
    RecordReader reader(file.fd());
    // When the header is refused, first is not checked.
    ASSERT_EQ(reader.ReadHeader(), GetParam().header);
    if (GetParam().header) {
        EXPECT_EQ(reader.Next(), GetParam().first);
    }
}

const std::string kMagic(kRecordMagic, sizeof(kRecordMagic));

// Without a whole magic ReadHeader fails; with it, an entry that can never be valid gives
// kCorrupt, while a length reaching past the bytes present gives kTruncated, since more bytes
// could still arrive.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordDamage,
    ::testing::Values(DamageCase{"Empty", "", false, RecordReader::kEnd},
                      DamageCase{"WrongMagic", "CXDREC2\n", false, RecordReader::kEnd},
                      DamageCase{"ShortMagic", "CXDR", false, RecordReader::kEnd},
                      DamageCase{"UnknownType", kMagic + std::string(13, '\0'), true, RecordReader::kCorrupt},
                      DamageCase{"TypeAboveTheLast", kMagic + "\x07" + std::string(12, '\0'), true,
                                 RecordReader::kCorrupt},
                      DamageCase{"HugeLength", kMagic + "\x02\xff\xff\xff\x7f" + std::string(8, '\0'), true,
                                 RecordReader::kCorrupt},
                      DamageCase{"LengthPastTheEnd", kMagic + "\x02\x10" + std::string(11, '\0') + "abc", true,
                                 RecordReader::kTruncated}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(RecordFormat, PayloadsOfTheWrongShapeAreRefused) {
    // Each decoder returns false when the payload is too short for a field or a length inside it
    // runs past the end, including a length with all of its bits set.
    Attributes attributes;
    const uint8_t keyPastEnd[] = {5, 'a', 'b'};
    EXPECT_FALSE(DecodeAttributes(keyPastEnd, sizeof keyPastEnd, &attributes));
    const uint8_t valuePastEnd[] = {1, 'k', 9, 0, 0, 0, 'v'};
    EXPECT_FALSE(DecodeAttributes(valuePastEnd, sizeof valuePastEnd, &attributes));
    const uint8_t huge[] = {1, 'k', 0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(DecodeAttributes(huge, sizeof huge, &attributes));
    DataEntry data;
    const uint8_t shortData[] = {0, 1, 2, 3};
    EXPECT_FALSE(DecodeData(shortData, sizeof shortData, &data));
    const uint8_t badStream[9] = {3};
    EXPECT_FALSE(DecodeData(badStream, sizeof badStream, &data));
    WinsizeEntry w;
    EXPECT_FALSE(DecodeWinsize(shortData, sizeof shortData, &w));
    int32_t value = 0;
    // DecodeInt32 refuses a payload of three bytes.
    EXPECT_FALSE(DecodeInt32(shortData, 3, &value));
}

}  // namespace
}  // namespace cxd
