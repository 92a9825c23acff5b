/*
 * Tests zfw::LogFile, which writes lines to a file that rotates once it reaches maxBytes, keeps up
 * to maxCount numbered older files (gzip-compressed when zipSuffix is set), and may gather lines
 * in a write-back buffer of bufferBytes. It also tests logFileBufferBytes, which turns a KiB
 * setting into a buffer size. Each test gets a fresh directory from mkdtemp in SetUp, and TearDown
 * removes it with rm -rf.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zfw/log_file.h"

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/zfw-logfile-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        // The single quotes pass the path to the shell as one word.
        const std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }
    static bool exists(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_;
};

TEST_F(LogFileTest, RotationKeepsMaxCountFiles) {
    // The same scenario runs twice: plain rotated files, and gzip-compressed ones with a ".gz"
    // suffix.
    for (const bool zip : {false, true}) {
        zfw::LogFileSettings settings;
        settings.path = dir_ + (zip ? "/zipped.log" : "/plain.log");
        settings.maxBytes = 100;
        settings.maxCount = 3;
        settings.zipSuffix = zip;
        settings.bufferBytes = 0;
        zfw::LogFile file(settings);
        ASSERT_TRUE(file.open());
        // 60 bytes a line: every second line fills the file and rotates it.
        for (int n = 0; n < 20; ++n) ASSERT_TRUE(file.writeLine("line-" + std::to_string(n) + std::string(52, '.')));
        file.close();
        const std::string suffix = zip ? ".gz" : "";
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(exists(settings.path + "." + std::to_string(i) + suffix)) << i;
        EXPECT_FALSE(exists(settings.path + ".4" + suffix));
        // Only one suffix form may exist: the zipped run leaves no uncompressed ".1", and the
        // plain run leaves no ".1.gz".
        EXPECT_FALSE(exists(settings.path + (zip ? ".1" : ".1.gz")));
        // Newest rotated file first: lines 18-19 in .1, 16-17 in .2, 14-15 in .3.
        EXPECT_EQ(0u, read(settings.path + ".1" + suffix).find("line-18"));
        EXPECT_EQ(0u, read(settings.path + ".3" + suffix).find("line-14"));
        EXPECT_EQ("", read(settings.path));
    }
}

// With maxCount 0 the file still rotates, but no numbered copy is kept; the live path remains.
// writeLine also works here without a prior open().
TEST_F(LogFileTest, ZeroCountKeepsNoRotatedFile) {
    zfw::LogFileSettings settings;
    settings.path = dir_ + "/none.log";
    settings.maxBytes = 50;
    settings.maxCount = 0;
    settings.bufferBytes = 0;
    zfw::LogFile file(settings);
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(file.writeLine(std::string(60, 'x')));
    file.close();
    EXPECT_FALSE(exists(settings.path + ".1"));
    EXPECT_TRUE(exists(settings.path));
}

TEST_F(LogFileTest, UnusableLimitsAreReplaced) {
    const struct {
        off_t maxBytes;
        int maxCount;
        off_t expectedBytes;
        int expectedCount;
    } cases[] = {{0, 5, 512L * 1024 * 1024, 5},
                 {-1, -3, 512L * 1024 * 1024, 5},
                 {100, 2000000000, 100, zfw::kMaxRotatedFiles},
                 {100, 0, 100, 0}};
    for (const auto& c : cases) {
        zfw::LogFileSettings settings;
        settings.path = dir_ + "/limits.log";
        settings.maxBytes = c.maxBytes;
        settings.maxCount = c.maxCount;
        const zfw::LogFile file(settings);
        EXPECT_EQ(c.expectedBytes, file.settings().maxBytes) << c.maxBytes;
        EXPECT_EQ(c.expectedCount, file.settings().maxCount) << c.maxCount;
    }
}

TEST_F(LogFileTest, WriteBackBufferHoldsLinesUntilFull) {
    zfw::LogFileSettings settings;
    settings.path = dir_ + "/buffered.log";
    settings.bufferBytes = 100;
    zfw::LogFile file(settings);
    // "first\n" is 6 bytes, within the 100-byte buffer, so nothing reaches the file yet.
    ASSERT_TRUE(file.writeLine("first"));
    EXPECT_EQ("", read(settings.path));
    // Adding 101 more bytes passes the buffer size, so both lines are written together and in
    // order. "last" is buffered again until close.
    ASSERT_TRUE(file.writeLine(std::string(100, 'b')));
    EXPECT_EQ("first\n" + std::string(100, 'b') + "\n", read(settings.path));
    ASSERT_TRUE(file.writeLine("last"));
    file.close();
    EXPECT_EQ("first\n" + std::string(100, 'b') + "\nlast\n", read(settings.path));
}

TEST_F(LogFileTest, ExistingContentCountsTowardsTheLimit) {
    const std::string path = dir_ + "/existing.log";
    std::ofstream(path) << std::string(90, 'o') << "\n";
    zfw::LogFileSettings settings;
    settings.path = path;
    settings.maxBytes = 100;
    settings.bufferBytes = 0;
    zfw::LogFile file(settings);
    // The existing 91 bytes plus "tips it over\n" (13 bytes) make 104 > 100. The file rotates
    // after the write, so the new line sits in ".1" and the live file is empty.
    ASSERT_TRUE(file.writeLine("tips it over"));
    file.close();
    EXPECT_TRUE(exists(path + ".1"));
    EXPECT_EQ("", read(path));
}

TEST_F(LogFileTest, ForkedChildLeavesItsParentsBufferedLinesToTheParent) {
    zfw::LogFileSettings settings;
    settings.path = dir_ + "/forked.log";
    settings.bufferBytes = 4096;
    zfw::LogFile file(settings);
    ASSERT_TRUE(file.writeLine("parent before fork"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child inherits the buffered "parent before fork" but flushes only its own line. A
        // zero status means it exited with a successful flush.
        file.writeLine("child");
        _exit(file.flush() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, status);
    ASSERT_TRUE(file.flush());
    // The parent's flush appends its own buffered line after the child's, and that line appears
    // only once.
    EXPECT_EQ("child\nparent before fork\n", read(settings.path));
}

TEST(LogFileBuffer, FlushFrequencyInKiB) {
    const struct {
        long kib;
        std::size_t bytes;
    } cases[] = {{-1, 10240}, {0, 0}, {1, 0}, {2, 2048}, {10, 10240}, {512, 524288}, {600, 524288}};
    for (const auto& c : cases) EXPECT_EQ(c.bytes, zfw::logFileBufferBytes(c.kib)) << c.kib;
}

}  // namespace
