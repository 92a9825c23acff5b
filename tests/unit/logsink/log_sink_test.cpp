/*
 * Checks the log sink API by its visible results: lines a file sink writes to a temporary file,
 * level filtering, truncation of long messages, the codes and texts of failed opens, and the
 * tables from level and facility names to numbers. The FileSink fixture creates an empty file
 * before each test and removes it afterwards, because opening a file sink does not create the
 * file. Each file test opens a sink, writes, closes it and only then reads the file back. The
 * level and facility tests need no file.
 */
#include "log/log_sink.h"

#include <gtest/gtest.h>
#include <regex.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

class FileSink : public ::testing::Test {
protected:
    // mkstemp creates and opens the file. The descriptor is closed at once because the tests only
    // need the path.
    void SetUp() override {
        char path[] = "/tmp/logsink.XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = path;
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::string Contents() {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // REG_NOSUB reports only whether the pattern matches, with no offsets. A pattern that does not
    // compile fails the EXPECT.
    static bool Matches(const std::string& text, const std::string& pattern) {
        regex_t re;
        EXPECT_EQ(regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB), 0);
        bool match = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
        regfree(&re);
        return match;
    }
    std::string path_;
};

TEST_F(FileSink, LineHasTimeIdentityPidLevelAndMessage) {
    int code = -1;
    LogSink* sink = logSinkOpenFile("zcx.cxsh", path_.c_str(), &code);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(code, LOG_SINK_OK);
    // "%%" yields a literal percent sign, so the message reads "disk 93% full".
    EXPECT_EQ(logSinkWrite(sink, LOG_LEVEL_WARNING, "disk %d%% full", 93), LOG_SINK_OK);
    logSinkClose(sink);
    std::string pid = std::to_string(getpid());
    // The line holds a month abbreviation, the day, the time, the identity, the pid in brackets,
    // the level and the message. Anchoring ^ and $ over the whole file also requires that exactly
    // one line was written.
    EXPECT_TRUE(Matches(Contents(), "^[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} zcx\\.cxsh\\[" + pid +
                                        "\\] WARNING: disk 93% full\n$"))
        << Contents();
}

TEST_F(FileSink, WithoutIdentityPrintsUnkown) {
    // A null identity and a null code pointer are both accepted.
    LogSink* sink = logSinkOpenFile(nullptr, path_.c_str(), nullptr);
    ASSERT_NE(sink, nullptr);
    logSinkWrite(sink, LOG_LEVEL_ERROR, "x");
    logSinkClose(sink);
    EXPECT_NE(Contents().find(" unkown[" + std::to_string(getpid()) + "] ERROR: x\n"), std::string::npos);
}

TEST_F(FileSink, ThresholdFiltersLowerLevels) {
    LogSink* sink = logSinkOpenFile("t", path_.c_str(), nullptr);
    ASSERT_NE(sink, nullptr);
    // logSinkSetThreshold returns the previous threshold, which is INFO for a fresh sink.
    EXPECT_EQ(logSinkSetThreshold(sink, LOG_LEVEL_WARNING), static_cast<unsigned>(LOG_LEVEL_INFO));
    logSinkWrite(sink, LOG_LEVEL_INFO, "quiet");
    logSinkWrite(sink, LOG_LEVEL_WARNING, "loud");
    logSinkClose(sink);
    EXPECT_EQ(Contents().find("quiet"), std::string::npos);
    EXPECT_NE(Contents().find("WARNING: loud"), std::string::npos);
}

TEST_F(FileSink, LongMessagesAreCutAndTheLineStillEnds) {
    LogSink* sink = logSinkOpenFile("t", path_.c_str(), nullptr);
    ASSERT_NE(sink, nullptr);
    std::string huge(5000, 'm');
    logSinkWrite(sink, LOG_LEVEL_INFO, "%s", huge.c_str());
    logSinkClose(sink);
    std::string text = Contents();
    // 5000 characters go in, and at most 1020 bytes come out, still as a single line ending in one
    // newline.
    EXPECT_LE(text.size(), 1020u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(SinkOpen, FailuresGiveTheirCodesAndTexts) {
    int code = 0;
    EXPECT_EQ(logSinkOpenFile("t", "relative/log", &code), nullptr);
    EXPECT_EQ(code, LOG_SINK_NOT_ABSOLUTE);
    EXPECT_STREQ(logSinkErrorText(code), "An absolute pathname was not given");
    // A null path counts as not absolute.
    EXPECT_EQ(logSinkOpenFile("t", nullptr, &code), nullptr);
    EXPECT_EQ(code, LOG_SINK_NOT_ABSOLUTE);
    // The file sink never creates its file.
    EXPECT_EQ(logSinkOpenFile("t", "/nonexistent/dir/zcx.log", &code), nullptr);
    EXPECT_EQ(code, LOG_SINK_ERRNO);
    EXPECT_STREQ(logSinkErrorText(code), "Refer to errno for details");
    EXPECT_STREQ(logSinkErrorText(LOG_SINK_NO_MEMORY), "Out of memory");
}

TEST(SinkLevels, EnabledOnlyBetweenThresholdAndFatal) {
    LogSink* sink = logSinkOpenDiscard();
    ASSERT_NE(sink, nullptr);
    logSinkSetThreshold(sink, LOG_LEVEL_TRACE);
    EXPECT_TRUE(logSinkIsEnabled(sink, LOG_LEVEL_TRACE));
    EXPECT_TRUE(logSinkIsEnabled(sink, LOG_LEVEL_FATAL));
    // Level 7 lies above FATAL, so it is off even with a TRACE threshold.
    EXPECT_FALSE(logSinkIsEnabled(sink, 7));
    // The out-of-range threshold 9 is ignored, and the return value is the current threshold,
    // TRACE.
    EXPECT_EQ(logSinkSetThreshold(sink, 9), static_cast<unsigned>(LOG_LEVEL_TRACE));  // ignored
    EXPECT_TRUE(logSinkIsEnabled(sink, LOG_LEVEL_TRACE));
    // A null sink enables nothing, and setting its threshold returns INFO.
    EXPECT_FALSE(logSinkIsEnabled(nullptr, LOG_LEVEL_FATAL));
    EXPECT_EQ(logSinkSetThreshold(nullptr, LOG_LEVEL_ERROR), static_cast<unsigned>(LOG_LEVEL_INFO));
    logSinkClose(sink);
}

struct NameCase {
    const char* name;
    unsigned level;
};

class LevelNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LevelNames, MapWithoutRegardToCase) { EXPECT_EQ(logLevelFromName(GetParam().name), GetParam().level); }

// Matching ignores case, and WARN and warning both give 3. Unrecognised input, here FATAL,
// verbose, an empty string and null, gives 2.
INSTANTIATE_TEST_SUITE_P(Settings, LevelNames,
                         ::testing::Values(NameCase{"TRACE", 0}, NameCase{"debug", 1}, NameCase{"Info", 2},
                                           NameCase{"WARN", 3}, NameCase{"warning", 3}, NameCase{"ERROR", 4},
                                           NameCase{"FATAL", 2}, NameCase{"verbose", 2}, NameCase{"", 2},
                                           NameCase{nullptr, 2}));

TEST(SinkLevels, NamesAboveFatalPrintAsInfo) {
    EXPECT_STREQ(logLevelName(LOG_LEVEL_WARNING), "WARNING");
    EXPECT_STREQ(logLevelName(7), "INFO");
}

TEST(Facilities, NamesAreExactAndCaseSensitive) {
    // Only exact lower-case names match: there is no case folding and no trimming of "syslog ",
    // and null gives -1. auth and security map to the same value.
    EXPECT_EQ(logFacilityFromName("auth"), 32);
    EXPECT_EQ(logFacilityFromName("security"), 32);
    EXPECT_EQ(logFacilityFromName("local3"), 152);
    EXPECT_EQ(logFacilityFromName("authpriv"), 80);
    EXPECT_EQ(logFacilityFromName("kern"), 0);
    EXPECT_EQ(logFacilityFromName("AUTH"), -1);
    EXPECT_EQ(logFacilityFromName("syslog "), -1);
    EXPECT_EQ(logFacilityFromName(nullptr), -1);
}

}  // namespace
