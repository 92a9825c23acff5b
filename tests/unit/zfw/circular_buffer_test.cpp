/*
 * Tests zfw::CircularBuffer: sizes and result codes from init, entries written in place with
 * exactly one end marker after each write, long entries cut short, no writing before or after a
 * failed init, and the header the logger puts on buffered records. The helpers rebuild logical
 * order by reading from just after the marker round to it, then split at newlines. Header fields
 * are checked by shape because date, time, zone and host vary. The last test reaches the
 * process-wide instance through logger configuration, so it depends on configure from
 * capture_sink.h.
 */
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "zfw/circular_buffer.h"

namespace {

using zfw::CircularBuffer;

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one byte past each hit, so overlapping occurrences also count.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The buffer read from just after the end marker round to it, split at newlines.
std::vector<std::string> entriesInOrder(const std::string& block) {
    const std::size_t marker = block.find(CircularBuffer::kEndMarker);
    // With the marker at m, the bytes after the marker hold the oldest data and those before m the
    // newest, so joining them in that order gives oldest to newest.
    const std::string circular = block.substr(marker + CircularBuffer::kEndMarkerLength) + block.substr(0, marker);
    std::vector<std::string> entries;
    std::size_t start = 0;
    // Using <= lets the empty piece after a final newline count as an entry.
    while (start <= circular.size()) {
        const std::size_t end = circular.find('\n', start);
        entries.push_back(circular.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

// True when text has the shape: 'd' stands for a digit, '+' for a sign, others for themselves.
bool hasShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = shape[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                        : shape[i] == '+' ? (text[i] == '+' || text[i] == '-')
                                          : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

std::string entryText(int n) {
    // Lengths vary so that the wrap point moves around the block.
    return "entry-" + std::to_string(n) + "-" + std::string(40 + (n * 37) % 300, 'a' + n % 26);
}

TEST(CircularBuffer, TenKiBHoldsTheLatestEntriesAndOneEndMarker) {
    CircularBuffer buffer;
    ASSERT_EQ(CircularBuffer::CREATED, buffer.init(0));
    ASSERT_EQ(CircularBuffer::kMinSize, buffer.size());
    buffer.setEnabled(true);
    // Four hundred entries of up to about 350 bytes each make the buffer wrap many times.
    for (int n = 0; n < 400; ++n) {
        buffer.appendEntry(entryText(n));
        const std::string block = buffer.contents();
        ASSERT_EQ(CircularBuffer::kMinSize, block.size());
        ASSERT_EQ(1u, countOf(block, CircularBuffer::kEndMarker)) << "after entry " << n;
        const std::vector<std::string> entries = entriesInOrder(block);
        // The newest entries come last, complete and in order.
        const int checked = n < 5 ? n + 1 : 5;
        ASSERT_GE(entries.size(), static_cast<std::size_t>(checked));
        for (int back = 0; back < checked; ++back) {
            std::string entry = entries[entries.size() - 1 - back];
            // Blanks fill the space skipped at a wrap and zero bytes the space never written;
            // either may sit before the first entry of a round.
            entry.erase(0, entry.find_first_not_of(std::string(" \0", 2)));
            ASSERT_EQ(entryText(n - back), entry) << "entry " << n - back << " after " << n;
        }
    }
}

TEST(CircularBuffer, EntriesAreCutAt1024Bytes) {
    CircularBuffer buffer;
    buffer.init(0);
    buffer.appendEntry(std::string(3000, 'z'));
    const std::string block = buffer.contents();
    // A 3000-byte entry ends with the marker at offset 1024, so only its first 1024 bytes were
    // stored.
    EXPECT_EQ(1024u, block.find(CircularBuffer::kEndMarker));
}

TEST(CircularBuffer, NothingIsWrittenBeforeInit) {
    CircularBuffer buffer;
    buffer.setEnabled(true);
    EXPECT_FALSE(buffer.active());
    // Before init the entry is dropped, even though the buffer is enabled.
    buffer.appendEntry("lost");
    EXPECT_EQ("", buffer.contents());
    EXPECT_EQ(CircularBuffer::CREATED, buffer.init(20000));
    // A second init reports ALREADY_INITIALIZED and keeps the first size of 20000.
    EXPECT_EQ(CircularBuffer::ALREADY_INITIALIZED, buffer.init(50000));
    EXPECT_EQ(20000u, buffer.size());
}

TEST(CircularBuffer, ImpossibleSizeLeavesItInactiveInsteadOfThrowing) {
    CircularBuffer buffer;
    buffer.setEnabled(true);
    // The largest size_t cannot be allocated; init reports NO_MEMORY instead of throwing, and a
    // later init(0) still succeeds.
    EXPECT_EQ(CircularBuffer::NO_MEMORY, buffer.init(static_cast<std::size_t>(-1)));
    EXPECT_FALSE(buffer.active());
    EXPECT_EQ(CircularBuffer::CREATED, buffer.init(0));
    EXPECT_TRUE(buffer.active());
}

TEST(CircularBuffer, LoggedRecordsCarryTheLineHeader) {
    // Although "log" is ERROR, the test expects the INFO record to reach the memory buffer as its
    // last entry.
    zfwtest::configure({{"logger.memory.enabled", "true"}, {"logger.memory.bufsize", "10"}, {"log", "ERROR"}});
    ZFW_LOG(zfw::Logger::get("zcx.cxsh"), zfw::LVL_INFO, "buffered %d", 7);
    const std::string block = CircularBuffer::instance().contents();
    const std::vector<std::string> entries = entriesInOrder(block);
    // "_cbuf <date> <time> <zone> <host> <program>[<pid>]: <record>"
    std::istringstream fields(entries.back());
    std::string prefix, date, time, zone, host, program;
    fields >> prefix >> date >> time >> zone >> host >> program;
    std::string record;
    std::getline(fields, record);
    EXPECT_EQ("_cbuf", prefix);
    EXPECT_TRUE(hasShape(date, "dddd-dd-dd")) << date;
    EXPECT_TRUE(hasShape(time, "dd:dd:dd")) << time;
    EXPECT_TRUE(hasShape(zone, "+dddd")) << zone;
    // The host field must be a short name with no dots.
    EXPECT_EQ(std::string::npos, host.find('.')) << host;
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]:", program);
    // The record begins with a space, and its level is padded to a fixed width before the logger
    // name.
    EXPECT_EQ(" INFO  zcx.cxsh buffered 7", record);
}

}  // namespace
