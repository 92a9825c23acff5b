/*
 * Tests localAccountByNameIn and localAccountByUidIn, which scan a passwd-format file and fill a
 * struct passwd whose strings live in a caller-supplied buffer. Both return 0 when found and 1
 * otherwise. Each test writes its file into a scratch directory. The cases fix line syntax,
 * first-match order, the line-length limit and buffer size. They also check that the tail of an
 * overlong line is never parsed as a record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy_fixture.h"
#include "zcxfw/cx_local_account.h"

namespace {

class LocalAccount : public ::testing::Test {
protected:
    std::string passwd(const std::string& content) { return dir.write("passwd", content); }
    policytest::ScratchDir dir;
    // The record is reused across lookups; its string fields point into buffer, so they stay valid
    // only until the next lookup.
    struct passwd record {};
    char buffer[1024];
};

TEST_F(LocalAccount, FindsByNameAndUidWithEveryField) {
    std::string path = passwd(
        "root:x:0:0:root:/root:/bin/bash\n"
        "alice:x:1001:100:Alice A:/home/alice:/bin/zsh\n");
    ASSERT_EQ(localAccountByNameIn(path.c_str(), "alice", &record, buffer, sizeof buffer), 0);
    EXPECT_STREQ(record.pw_name, "alice");
    EXPECT_STREQ(record.pw_passwd, "x");
    EXPECT_EQ(record.pw_uid, 1001u);
    EXPECT_EQ(record.pw_gid, 100u);
    EXPECT_STREQ(record.pw_gecos, "Alice A");
    EXPECT_STREQ(record.pw_dir, "/home/alice");
    EXPECT_STREQ(record.pw_shell, "/bin/zsh");

    ASSERT_EQ(localAccountByUidIn(path.c_str(), 0, &record, buffer, sizeof buffer), 0);
    EXPECT_STREQ(record.pw_name, "root");
    EXPECT_STREQ(record.pw_shell, "/bin/bash");
}

// A foundShell of "" means the account is found with an empty shell. This shows that missing
// trailing fields come back empty, and that '+' compat lines may leave the ids empty.
TEST_F(LocalAccount, LineRules) {
    const struct {
        const char* what;
        const char* content;
        const char* name;  // looked up; null when looking up by uid
        uid_t uid;
        const char* foundShell;  // null: not found
    } cases[] = {
        {"leading blanks skipped", " \talice:x:1:1::/h:/bin/sh\n", "alice", 0, "/bin/sh"},
        {"comment skipped", "#alice:x:1:1::/h:/bin/sh\n", "alice", 0, nullptr},
        {"more than six colons skipped", "alice:x:1:1::/h:/bin/sh:extra\n", "alice", 0, nullptr},
        {"uid must be decimal", "alice:x:1a:1::/h:/bin/sh\n", "alice", 0, nullptr},
        {"gid must be decimal", "alice:x:1:-1::/h:/bin/sh\n", "alice", 0, nullptr},
        {"empty uid refused on plain lines", "alice:x::1::/h:/bin/sh\n", "alice", 0, nullptr},
        {"empty ids accepted on compat lines", "+alice::::::\n", "+alice", 0, ""},
        {"first match wins", "alice:x:1:1::/h:/bin/a\nalice:x:2:2::/h:/bin/b\n", "alice", 0,
         "/bin/a"},
        {"names compare case-sensitively", "Alice:x:1:1::/h:/bin/sh\n", "alice", 0, nullptr},
        {"missing trailing fields are empty", "alice:x:1:1\n", "alice", 0, ""},
        {"by uid", "alice:x:7:7::/h:/bin/sh\nbob:x:8:8::/h:/bin/bash\n", nullptr, 8, "/bin/bash"},
        // A compat line has no uid; it must not stand in for root.
        {"compat line never matches uid 0", "+::::::\nroot:x:0:0::/root:/bin/dash\n", nullptr, 0,
         "/bin/dash"},
        {"last line without newline", "alice:x:1:1::/h:/bin/sh", "alice", 0, "/bin/sh"},
    };
    for (const auto& c : cases) {
        std::string path = passwd(c.content);
        int found = c.name ? localAccountByNameIn(path.c_str(), c.name, &record, buffer, sizeof buffer)
                           : localAccountByUidIn(path.c_str(), c.uid, &record, buffer, sizeof buffer);
        // A null foundShell means the lookup must report not found (1).
        if (!c.foundShell) {
            EXPECT_EQ(found, 1) << c.what;
        } else {
            ASSERT_EQ(found, 0) << c.what;
            EXPECT_STREQ(record.pw_shell, c.foundShell) << c.what;
        }
    }
}

// The tail of a line longer than the line buffer must not be read as an account of its own.
TEST_F(LocalAccount, TailOfOverlongLineIsNoAccount) {
    std::string head = "alice:x:1:1:";
    // The 12-character head plus 1011 g's make the line's first 1023 characters end just where
    // "mallory" begins; 1023 is the length the next test shows is still read whole. The overlong
    // line is dropped entirely. So the uid-0 mallory inside it is never seen, mallory resolves to
    // the uid-5 line, and alice is not found.
    std::string gecos(1023 - head.size(), 'g');
    std::string path = passwd(head + gecos + "mallory:x:0:0::/root:/bin/evil\n" +
                              "mallory:x:5:5::/home/m:/bin/sh\n");
    ASSERT_EQ(localAccountByNameIn(path.c_str(), "mallory", &record, buffer, sizeof buffer), 0);
    EXPECT_EQ(record.pw_uid, 5u);
    EXPECT_EQ(localAccountByNameIn(path.c_str(), "alice", &record, buffer, sizeof buffer), 1);
}

TEST_F(LocalAccount, LineOfExactlyBufferLimitIsRead) {
    std::string head = "alice:x:1:1:";
    std::string tail = "::/bin/sh";
    // 12 + gecos + 9 characters make exactly 1023 before the newline, the longest line still read
    // whole. The 4096-byte buffer keeps record storage from being the limit.
    std::string gecos(1023 - head.size() - tail.size(), 'g');
    std::string path = passwd(head + gecos + tail + "\nbob:x:2:2::/h:/bin/bash\n");
    std::vector<char> big(4096);
    ASSERT_EQ(localAccountByNameIn(path.c_str(), "alice", &record, big.data(), big.size()), 0);
    EXPECT_EQ(std::string(record.pw_gecos), gecos);
    ASSERT_EQ(localAccountByNameIn(path.c_str(), "bob", &record, big.data(), big.size()), 0);
    EXPECT_STREQ(record.pw_shell, "/bin/bash");
}

TEST_F(LocalAccount, EntryTooBigForBufferIsNotReturnedCut) {
    std::string path = passwd("alice:x:1:1:gecos:/home/alice:/usr/local/bin/shell\n");
    char small[20];
    // Twenty bytes cannot hold the entry's strings, so the lookup reports not found instead of
    // returning a truncated record.
    EXPECT_EQ(localAccountByNameIn(path.c_str(), "alice", &record, small, sizeof small), 1);
}

TEST_F(LocalAccount, MissingFileAndEmptyNameFindNothing) {
    std::string missing = dir.path() + "/absent";
    EXPECT_EQ(localAccountByNameIn(missing.c_str(), "root", &record, buffer, sizeof buffer), 1);
    std::string path = passwd(":x:1:1::/h:/bin/sh\n");
    // An empty name looked up does not match a line whose name field is empty.
    EXPECT_EQ(localAccountByNameIn(path.c_str(), "", &record, buffer, sizeof buffer), 1);
}

}  // namespace
