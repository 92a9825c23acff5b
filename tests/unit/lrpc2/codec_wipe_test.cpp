// Sensitive messages leave none of their bytes in memory that goes back to the allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lrpc2/lrpc2_buffer.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2/lrpc2_release.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The secret is searched for without its terminating zero, so a released block that still holds
// its characters anywhere, at any offset, counts as holding it.
const char kSecret[] = "s3cret-passwd-entry";

// Copies of every block the codec hands back to the allocator, taken just before free().
std::vector<Bytes>* g_released = nullptr;

// The release observer takes a plain function, which cannot capture the fixture, so remember
// reaches the fixture's vector through g_released and copies size bytes from block before the
// codec frees it.
void remember(const void* block, size_t size) {
    const auto* p = static_cast<const uint8_t*>(block);
    g_released->emplace_back(p, p + size);
}

// Each test gets a fresh released_, and the observer is installed only while the test runs, so
// blocks freed by other tests are never recorded.
class ReleasedMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // g_released is set before the observer is installed and cleared only after it is removed,
        // so no callback finds it null.
        g_released = &released_;
        Lrpc2SetReleaseObserver(remember);
    }
    void TearDown() override {
        Lrpc2SetReleaseObserver(nullptr);
        g_released = nullptr;
    }

    bool anyHoldsSecret() const {
        const size_t n = strlen(kSecret);
        for (const Bytes& b : released_) {
            if (std::search(b.begin(), b.end(), kSecret, kSecret + n) != b.end()) return true;
        }
        return false;
    }

    // allZero is also true when nothing was released, which is why the first test asserts a
    // minimum block count before relying on it.
    bool allZero() const {
        for (const Bytes& b : released_) {
            if (std::any_of(b.begin(), b.end(), [](uint8_t c) { return c != 0; })) return false;
        }
        return true;
    }

    // Builds a message with the secret, grows it past the first allocation, reads the secret
    // back out and releases everything.
    void buildReadRelease(uint32_t id) {
        int code = 0;
        // The reserve of 8 leaves room in front of the body for the 8-byte frame header; the
        // socket pair test shows a reserve of 0 leaves too little to send.
        Lrpc2Message* msg = Lrpc2MsgCreate(id, Lrpc2GetMessageTable(), 8, &code);
        ASSERT_NE(msg, nullptr);
        ASSERT_EQ(Lrpc2MsgAddString(msg, kSecret), 0);
        // 2000 bytes exceed the 512-byte first allocation shown in the buffer test, so the block
        // that already holds the first copy of the secret is released during growth.
        const std::string filler(2000, 'f');
        ASSERT_EQ(Lrpc2MsgAddString(msg, filler.c_str()), 0);  // forces the buffer to grow
        ASSERT_EQ(Lrpc2MsgBeginList(msg), 0);
        ASSERT_EQ(Lrpc2MsgAddListString(msg, kSecret), 0);
        ASSERT_EQ(Lrpc2MsgComplete(msg), 0);
        char* text = nullptr;
        ASSERT_EQ(Lrpc2MsgGetString(msg, &text), 0);
        // The second string, the filler, is read with nothing to hand back, so the next read
        // reaches the list.
        ASSERT_EQ(Lrpc2MsgGetString(msg, nullptr), 0);
        char** list = nullptr;
        ASSERT_EQ(Lrpc2MsgGetStringList(msg, &list), 0);
        // Texts handed to the caller are freed apart from the message, so the caller passes the
        // message's sensitivity to say whether they are wiped.
        const bool wipe = Lrpc2MsgIsSensitive(msg);
        Lrpc2MsgFreeString(text, wipe);
        Lrpc2MsgFreeStringList(list, wipe);
        Lrpc2MsgFree(msg);
    }

    std::vector<Bytes> released_;
};

TEST_F(ReleasedMemory, SensitiveMessageIsZeroedEverywhereIncludingGrowthAndTexts) {
    buildReadRelease(LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID);
    ASSERT_GE(released_.size(), 4u);  // at least the grown-out block, data, text, list item
    EXPECT_FALSE(anyHoldsSecret());
    EXPECT_TRUE(allZero());
}

TEST_F(ReleasedMemory, OrdinaryMessageIsNotWiped) {
    // The same steps on a message without the flag: the check above would see the secret.
    buildReadRelease(LRPC2_ID_CX_PING);
    // The same observer sees the secret here, which shows the checks in the first test can fail.
    EXPECT_TRUE(anyHoldsSecret());
}

TEST_F(ReleasedMemory, ParsedSensitiveFrameIsZeroedOnRelease) {
    // The frame is eight zero header bytes, then the id 501 as little-endian 0xF5 0x01, the tag
    // byte 4, the secret's length as four bytes in host order, its characters and one closing zero
    // byte.
    Bytes frame(8, 0);
    frame.push_back(0xF5);  // id 501
    frame.push_back(0x01);
    frame.push_back(4);
    const auto n = static_cast<uint32_t>(strlen(kSecret));
    frame.insert(frame.end(), reinterpret_cast<const uint8_t*>(&n),
                 reinterpret_cast<const uint8_t*>(&n) + 4);
    frame.insert(frame.end(), kSecret, kSecret + n);
    frame.push_back(0);
    int code = -1;
    Lrpc2Message* msg =
        Lrpc2MsgParse(frame.data(), frame.size(), true, Lrpc2GetMessageTable(), 8, &code);
    ASSERT_NE(msg, nullptr);
    // Entry 501 carries flags 1 in the table test; the message is marked sensitive by parsing
    // alone, with no build step.
    EXPECT_TRUE(Lrpc2MsgIsSensitive(msg));
    Lrpc2MsgFree(msg);
    // Freeing is the only step after the parse, so every recorded block comes from the parsed
    // message.
    EXPECT_FALSE(anyHoldsSecret());
    EXPECT_TRUE(allZero());
}

TEST(CodecBuffer, GrowsByTwiceTheRequestOnceItWouldFill) {
    struct Case {
        size_t prefill;
        size_t append;
        uint32_t capacity;
    };
    // Growth happens when prefill plus append reaches the capacity and adds twice append: 0+512
    // reaches 512, giving 512+2*512; 511+1 reaches 512, giving 512+2 = 514; 510+1 = 511 stays
    // below, so 512 is kept.
    const Case cases[] = {
        {0, 511, 512},      // one byte stays free
        {0, 512, 512 + 1024},
        {511, 1, 514},      // one byte free is not enough for one more
        {510, 1, 512},
        {100, 4096, 512 + 8192},
    };
    for (const Case& c : cases) {
        Lrpc2Buffer buf;
        // Asking for a capacity of 0 gives the default of 512, which the cases build on.
        ASSERT_EQ(Lrpc2BufferInit(&buf, 0, false), 0);
        EXPECT_EQ(buf.capacity, 512u);
        const Bytes pre(c.prefill, 1);
        const Bytes more(c.append, 2);
        ASSERT_EQ(Lrpc2BufferAppend(&buf, pre.data(), pre.size()), 0);
        // A one-byte append goes through AppendByte, so its growth is held to the same rule.
        if (c.append == 1) {
            ASSERT_EQ(Lrpc2BufferAppendByte(&buf, 2), 0);
        } else {
            ASSERT_EQ(Lrpc2BufferAppend(&buf, more.data(), more.size()), 0);
        }
        EXPECT_EQ(buf.capacity, c.capacity) << c.prefill << "+" << c.append;
        EXPECT_EQ(Lrpc2BufferLength(&buf), c.prefill + c.append);
        size_t length = 0;
        // Detach hands the block to the caller and clears start, which is why the test frees data
        // itself with free().
        uint8_t* data = Lrpc2BufferDetach(&buf, &length);
        EXPECT_EQ(length, c.prefill + c.append);
        EXPECT_EQ(buf.start, nullptr);
        free(data);
    }
}

TEST(CodecBuffer, OverwriteOnlyWithinWrittenBytes) {
    Lrpc2Buffer buf;
    ASSERT_EQ(Lrpc2BufferInit(&buf, 16, false), 0);
    const uint8_t four[] = {1, 2, 3, 4};
    ASSERT_EQ(Lrpc2BufferAppend(&buf, four, 4), 0);
    EXPECT_EQ(Lrpc2BufferOverwrite(&buf, 0, four, 4), 0);
    // Offset 1 plus 4 bytes would run one past the 4 written bytes, giving 201; at offset 5 even a
    // zero-length write is refused because the offset lies past the written bytes.
    EXPECT_EQ(Lrpc2BufferOverwrite(&buf, 1, four, 4), 201);
    EXPECT_EQ(Lrpc2BufferOverwrite(&buf, 5, four, 0), 201);
    Lrpc2BufferRelease(&buf, false);
}

TEST(MessageTable, HoldsSixtySortedEntriesFoundByBinarySearch) {
    const Lrpc2MessageTable* table = Lrpc2GetMessageTable();
    ASSERT_EQ(table->count, 60u);
    // Strictly ascending ids are what a binary search needs, and Find must return the entry's own
    // address.
    for (uint32_t i = 0; i < table->count; ++i) {
        if (i > 0) {
            EXPECT_LT(table->entries[i - 1].id, table->entries[i].id);
        }
        EXPECT_EQ(Lrpc2MessageTableFind(table, table->entries[i].id), &table->entries[i]);
    }
    struct Case {
        uint32_t id;
        const char* name;
        uint32_t flags;
    };
    const Case known[] = {{0, "DISCONNECT", 0},          {3, "_ProcessAuthChallenge2", 0},
                          {107, "ControlLog2", 0},        {201, "CXSessionStart11", 3},
                          {501, "NSSGetPasswdDataByUID", 1}, {1501, "NSSGetPasswdDataByUID2", 1}};
    for (const Case& c : known) {
        const Lrpc2MessageTableEntry* e = Lrpc2MessageTableFind(table, c.id);
        ASSERT_NE(e, nullptr) << c.id;
        EXPECT_STREQ(e->name, c.name);
        EXPECT_EQ(e->flags, c.flags);
    }
    // The missing ids include gaps between present ones, such as 4 after 3 and 202 after 201, as
    // well as the largest uint32.
    for (uint32_t missing : {4u, 32u, 202u, 1502u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Lrpc2MessageTableFind(table, missing), nullptr) << missing;
    }
    // A null table gives null.
    EXPECT_EQ(Lrpc2MessageTableFind(nullptr, 10), nullptr);
    for (uint32_t i = 0; i < table->count; ++i) {
        EXPECT_EQ(table->entries[i].flags & LRPC2_TABLE_ONE_WAY, 0u);  // every request waits
    }
}

}  // namespace
