/*
 * Unit tests for the zfw logger: the logger tree built from dotted names, the text of one record,
 * hex dumps, and how property sets given to configure set the level, circular-buffer level, syslog
 * facility and showmore of each subtree. Tests that check output construct a CaptureSink before
 * configuring or logging, then read its records as (syslog priority, text) pairs. Configuration is
 * process-wide, so each test configures everything it depends on. The last test logs from four
 * threads while the main thread reconfigures, and checks that each thread's records arrive
 * complete and in order.
 */
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "locked_sink.h"
#include "zfw/circular_buffer.h"
#include "zfw/log.h"

namespace {

using zfw::Logger;
using zfwtest::CaptureSink;
using zfwtest::configure;
using zfwtest::LockedSink;

// Logger::get returns one object per name, and its parent is the logger named by the name minus
// its last dotted part: "zcx.cxsh.relay" gives "zcx.cxsh", then "zcx", then the root "", which has
// no parent.
TEST(LoggerTree, SameObjectForTheSameNameAndParentsByDots) {
    Logger& a = Logger::get("zcx.cxsh.relay");
    EXPECT_EQ(&a, &Logger::get("zcx.cxsh.relay"));
    EXPECT_EQ(&Logger::get("zcx.cxsh"), a.parent());
    EXPECT_EQ(&Logger::get("zcx"), a.parent()->parent());
    EXPECT_EQ(&Logger::get(""), Logger::get("zcx").parent());
    EXPECT_EQ(nullptr, Logger::get("").parent());
}

// One recordText call and the exact text it must produce.
struct TextCase {
    const char* loggerName;
    int level;
    int showMore;
    const char* file;
    int line;
    const char* function;
    const char* expected;
};

TEST(RecordText, LevelNameLoggerNameAndSourceDetails) {
    // The showMore bits seen here are: 1 gives the file's base name, 2 adds ":line" only when a
    // file is shown and the line is nonzero, and 4 gives "function()". For example, 7 with
    // "/src/shell/cxsh.cpp", 42 and "main" gives "cxsh.cpp:42:main()". Level tags are padded or
    // cut to five characters ("WARN ", "DISAB"). The names "client" and "client.audit" are left
    // out of the text, but "clientele" is kept, so the match follows dotted parts and is not a
    // plain prefix.
    const TextCase cases[] = {
        {"zcx.cxsh", zfw::LVL_INFO, 0, "/src/shell/cxsh.cpp", 42, "main", "INFO  zcx.cxsh hello"},
        {"zcx.cxsh", zfw::LVL_DIAG, 0, nullptr, 0, nullptr, "DIAG  zcx.cxsh hello"},
        {"zcx.cxsh", zfw::LVL_DISABLED, 0, nullptr, 0, nullptr, "DISAB zcx.cxsh hello"},
        {"zcx.cxsh", zfw::LVL_ERROR, 1, "/src/shell/cxsh.cpp", 42, "main", "ERROR zcx.cxsh \"cxsh.cpp\" hello"},
        {"zcx.cxsh", zfw::LVL_WARN, 3, "/src/shell/cxsh.cpp", 42, "main", "WARN  zcx.cxsh \"cxsh.cpp:42\" hello"},
        {"zcx.cxsh", zfw::LVL_WARN, 3, "cxsh.cpp", 0, "main", "WARN  zcx.cxsh \"cxsh.cpp\" hello"},
        // The line alone is never shown.
        {"zcx.cxsh", zfw::LVL_WARN, 2, "/src/shell/cxsh.cpp", 42, "main", "WARN  zcx.cxsh hello"},
        {"zcx.cxsh", zfw::LVL_WARN, 4, "/src/shell/cxsh.cpp", 42, "main", "WARN  zcx.cxsh \"main()\" hello"},
        {"zcx.cxsh", zfw::LVL_WARN, 7, "/src/shell/cxsh.cpp", 42, "main",
         "WARN  zcx.cxsh \"cxsh.cpp:42:main()\" hello"},
        {"zcx.cxsh", zfw::LVL_WARN, 7, nullptr, 42, nullptr, "WARN  zcx.cxsh hello"},
        {"zcx.cxsh", zfw::LVL_WARN, 5, nullptr, 42, "main", "WARN  zcx.cxsh \"main()\" hello"},
        {"client", zfw::LVL_FATAL, 0, nullptr, 0, nullptr, "FATAL hello"},
        {"client.audit", zfw::LVL_TRACE, 0, nullptr, 0, nullptr, "TRACE hello"},
        {"clientele", zfw::LVL_DEBUG, 0, nullptr, 0, nullptr, "DEBUG clientele hello"},
    };
    for (const TextCase& c : cases) {
        Logger& logger = Logger::get(c.loggerName);
        logger.setShowMore(c.showMore);
        EXPECT_EQ(c.expected, logger.recordText(c.level, c.file, c.line, c.function, "hello"))
            << c.loggerName << " flags " << c.showMore;
        // Reset to inherited so later cases and tests see no leftover showmore on this logger.
        logger.setShowMore(zfw::kInherited);
    }
}

// setContext returns the previous context, which is "" when none was set, and nullptr clears it.
// The context appears as "<name>" after the level tag, and only on the thread that set it.
TEST(RecordText, ContextNameIsPerThreadAndReturnsThePrevious) {
    Logger& logger = Logger::get("zcx.cxsh");
    EXPECT_EQ("", Logger::setContext("relay"));
    EXPECT_EQ("INFO  <relay> zcx.cxsh x", logger.recordText(zfw::LVL_INFO, nullptr, 0, nullptr, "x"));
    std::string otherThread;
    std::thread([&] { otherThread = logger.recordText(zfw::LVL_INFO, nullptr, 0, nullptr, "x"); }).join();
    EXPECT_EQ("INFO  zcx.cxsh x", otherThread);
    EXPECT_EQ("relay", Logger::setContext("backend"));
    EXPECT_EQ("backend", Logger::setContext(nullptr));
    EXPECT_EQ("INFO  zcx.cxsh x", logger.recordText(zfw::LVL_INFO, nullptr, 0, nullptr, "x"));
}

// The cut applies to the whole record text, level tag and logger name included, so 600 'y'
// characters give 511 characters in total.
TEST(RecordText, LongRecordsAreCutAt511) {
    CaptureSink sink;
    configure({});
    const std::string long600(600, 'y');
    ZFW_LOG(Logger::get("zcx.cxsh"), zfw::LVL_ERROR, "%s", long600.c_str());
    ASSERT_EQ(1u, sink.records.size());
    EXPECT_EQ(511u, sink.records[0].second.size());
    EXPECT_EQ(0u, sink.records[0].second.find("ERROR zcx.cxsh yyy"));
}

// The errno variant appends ": " and the strerror text of the current errno, and leaves errno as
// it found it.
TEST(RecordText, ErrnoVariantAppendsTheErrorText) {
    CaptureSink sink;
    configure({});
    errno = ENOENT;
    ZFW_LOG_ERRNO(Logger::get("zcx.cxsh"), zfw::LVL_WARN, "open %s", "/x");
    ASSERT_EQ(1u, sink.records.size());
    EXPECT_EQ(std::string("WARN  zcx.cxsh open /x: ") + std::strerror(ENOENT), sink.records[0].second);
    EXPECT_EQ(ENOENT, errno);
}

// Each record holds 16 bytes, so 18 bytes give two records, the second starting at hex offset
// 0010. Bytes that cannot be printed (0x01, 0xff, 0, '\n') are shown as '.' in the character
// column.
TEST(HexDump, BytesAsHexAndCharacters) {
    CaptureSink sink;
    configure({});
    const unsigned char bytes[18] = {'A', 'B', 0x01, 0xff, 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'q', '\n'};
    Logger::get("zcx.cxsh").hexDump(zfw::LVL_INFO, "f.cpp", 1, "fn", bytes, sizeof bytes);
    ASSERT_EQ(2u, sink.records.size());
    EXPECT_NE(std::string::npos, sink.records[0].second.find("0000: 41 42 01 ff 7a 00"));
    EXPECT_NE(std::string::npos, sink.records[0].second.find("A B . . z . "));
    EXPECT_NE(std::string::npos, sink.records[1].second.find("0010: 71 0a "));
    EXPECT_NE(std::string::npos, sink.records[1].second.find("q . "));
}

// "log" sets the root level and "log.<name>" raises that logger and every dotted descendant.
// "util.propertiesx" is not a descendant, and the parent "util" keeps the root INFO.
TEST(Levels, NamedLevelRaisesOnlyThatLoggerAndItsDescendants) {
    configure({{"log", "INFO"}, {"log.util.properties", "DEBUG"}});
    const struct {
        const char* name;
        bool debugEnabled;
    } cases[] = {
        {"util.properties", true}, {"util.properties.child", true}, {"util", false},
        {"util.except", false},    {"util.propertiesx", false},      {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.debugEnabled, Logger::get(c.name).enabled(zfw::LVL_DEBUG)) << c.name;
}

// Root WARN keeps the INFO record out of the sink in every case. The circular buffer has its own
// level, and enabled(INFO) is true exactly when that level admits INFO, so the record was
// buffered.
TEST(Levels, WarnRootKeepsInfoOutOfDestinationAndBuffer) {
    const struct {
        const char* memoryLevel;
        bool buffered;
    } cases[] = {{"WARN", false}, {"ERROR", false}, {"INFO", true}, {"DEBUG", true}};
    for (const auto& c : cases) {
        CaptureSink sink;
        configure({{"log", "WARN"},
                   {"logger.memory.log", c.memoryLevel},
                   {"logger.memory.enabled", "true"},
                   {"logger.memory.bufsize", "10"}});
        // The marker differs per case, so a record buffered by an earlier case cannot satisfy a
        // later search.
        const std::string marker = std::string("info-record-") + c.memoryLevel;
        ZFW_LOG(Logger::get("zcx.cxsh"), zfw::LVL_INFO, "%s", marker.c_str());
        EXPECT_TRUE(sink.matching(marker).empty()) << c.memoryLevel;
        const std::string contents = zfw::CircularBuffer::instance().contents();
        EXPECT_EQ(c.buffered, contents.find(marker) != std::string::npos) << c.memoryLevel;
        EXPECT_EQ(c.buffered, Logger::get("zcx.cxsh").enabled(zfw::LVL_INFO)) << c.memoryLevel;
    }
}

// Setting just "log" to WARN drops the INFO record and passes the WARN one.
TEST(Levels, SinglePropertyConfiguration) {
    CaptureSink sink;
    Logger::configureFromSingleProperty("log", "WARN");
    Logger& shell = Logger::get("zcx.cxsh");
    ZFW_LOG(shell, zfw::LVL_INFO, "quiet");
    ZFW_LOG(shell, zfw::LVL_WARN, "loud");
    ASSERT_EQ(1u, sink.records.size());
    EXPECT_EQ("WARN  zcx.cxsh loud", sink.records[0].second);
}

// configure replaces the whole property set. Keys missing from the second call fall back to their
// defaults: level INFO, facility auth and showmore 0.
TEST(Levels, ReconfigurationForgetsKeysThatAreGone) {
    configure({{"log.zcx", "TRACE"}, {"logger.showmore.zcx", "1"}, {"logger.facility.zcx", "local3"}});
    Logger& shell = Logger::get("zcx.cxsh");
    EXPECT_TRUE(shell.enabled(zfw::LVL_TRACE));
    EXPECT_EQ(LOG_LOCAL3, shell.effectiveFacility());
    configure({{"log", "INFO"}});
    EXPECT_FALSE(shell.enabled(zfw::LVL_DEBUG));
    EXPECT_EQ(LOG_AUTH, shell.effectiveFacility());
    EXPECT_EQ(0, shell.effectiveShowMore());
}

// The fixed logger stays at WARN for both destinations and at auth, whatever the properties set.
// The last check shows that another logger still follows the root TRACE.
TEST(Levels, FixedLoggerIgnoresConfiguration) {
    configure({{"log", "TRACE"}, {"log.com.zandrel.logger", "DEBUG"}, {"logger.facility.com.zandrel.logger", "local1"}});
    Logger& fixed = Logger::get(zfw::kFixedLoggerName);
    EXPECT_EQ(zfw::LVL_WARN, fixed.effectiveLevel());
    EXPECT_EQ(zfw::LVL_WARN, fixed.effectiveMemoryLevel());
    EXPECT_EQ(LOG_AUTH, fixed.effectiveFacility());
    EXPECT_TRUE(Logger::get("com.zandrel").enabled(zfw::LVL_TRACE));
}

// The priority is the facility ORed with the syslog severity of the level: WARN to LOG_WARNING,
// FATAL to LOG_EMERG, INFO to LOG_INFO. "util.file" takes the root facility daemon, while the zcx
// subtree uses local3.
TEST(Levels, PriorityCombinesFacilityAndLevel) {
    CaptureSink sink;
    configure({{"logger.facility", "daemon"}, {"logger.facility.zcx", "local3"}});
    ZFW_LOG(Logger::get("zcx.cxsh"), zfw::LVL_WARN, "a");
    ZFW_LOG(Logger::get("util.file"), zfw::LVL_FATAL, "b");
    ZFW_LOG(Logger::get("util.file"), zfw::LVL_INFO, "c");
    ASSERT_EQ(3u, sink.records.size());
    EXPECT_EQ(LOG_LOCAL3 | LOG_WARNING, sink.records[0].first);
    EXPECT_EQ(LOG_DAEMON | LOG_EMERG, sink.records[1].first);
    EXPECT_EQ(LOG_DAEMON | LOG_INFO, sink.records[2].first);
}

// A root showmore of -1 resolves to 0. "zcx.cxsh.relay" has no value of its own and inherits 7
// from "zcx".
TEST(Levels, ShowMoreInheritedAndRootMinusOneGivesZero) {
    configure({{"logger.showmore", "-1"}, {"logger.showmore.zcx", "7"}});
    EXPECT_EQ(0, Logger::get("util").effectiveShowMore());
    EXPECT_EQ(7, Logger::get("zcx.cxsh.relay").effectiveShowMore());
}

// Each bad key or value yields exactly one warning, logged as WARN by the logger named "log".
// Level names are case-sensitive ("debug" is rejected), "WARNING" is not a level, names ending in
// a dot are refused, and DISABLED is not allowed as a memory level.
TEST(Reconfiguration, WarningTexts) {
    const struct {
        const char* key;
        const char* value;
        const char* warning;
    } cases[] = {
        {"log", "LOUD", "Illegal value for property 'log': 'LOUD'. Using 'INFO'."},
        {"log", "WARNING", "Illegal value for property 'log': 'WARNING'. Using 'INFO'."},
        {"log.", "DEBUG", "Illegal log name: 'log.'"},
        {"log.zcx", "debug", "Illegal log level. Property: 'log.zcx', value: 'debug'"},
        {"logger.memory.log", "DISABLED", "Circular buffer log level cannot be NONE. Using 'INFO'."},
        {"logger.memory.log.zcx", "DISABLED", "Circular buffer log level cannot be NONE. Using 'INFO'."},
        {"logger.memory.log.", "INFO", "Illegal log.memory name: 'logger.memory.log.'"},
        {"logger.facility", "bogus", "Illegal value facility name: 'bogus' for 'logger.facility'. Using 'auth'."},
        {"logger.facility.zcx", "bogus", "Illegal log facility. Property: 'logger.facility.zcx', value: 'bogus'"},
        {"logger.facility.", "auth", "Illegal facility name: 'logger.facility.'"},
        {"logger.showmore.", "1", "Illegal log name: 'logger.showmore.'"},
    };
    for (const auto& c : cases) {
        CaptureSink sink;
        configure({{c.key, c.value}});
        const std::vector<std::string> found = sink.matching(c.warning);
        ASSERT_EQ(1u, found.size()) << c.key << "=" << c.value;
        EXPECT_EQ(std::string("WARN  log ") + c.warning, found[0]);
    }
}

// Bad root values do not keep the previous setting: they fall back to INFO, INFO and auth.
TEST(Reconfiguration, InvalidValuesFallBackToDefaults) {
    configure({{"log", "LOUD"}, {"logger.memory.log", "DISABLED"}, {"logger.facility", "bogus"}});
    Logger& root = Logger::get("");
    EXPECT_EQ(zfw::LVL_INFO, root.effectiveLevel());
    EXPECT_EQ(zfw::LVL_INFO, root.effectiveMemoryLevel());
    EXPECT_EQ(LOG_AUTH, root.effectiveFacility());
}

// The buffer initializes at most once per process, so the init message and the size are checked
// only if no earlier test initialized it. "yes" and "1" are accepted as true and "on" is not;
// after "on", the buffer is inactive and nothing is logged.
TEST(Reconfiguration, CircularBufferMessages) {
    CaptureSink sink;
    const bool fresh = !zfw::CircularBuffer::instance().initialized();
    configure({{"logger.memory.enabled", "yes"}, {"logger.memory.bufsize", "3"}});
    EXPECT_EQ(1u, sink.matching("circular buffer has been enabled").size());
    if (fresh) {
        EXPECT_EQ(1u, sink.matching("CircularBuffer.init() - initalized and enabled").size());
        // Below 10 KiB the buffer is raised to 10 KiB.
        EXPECT_EQ(10240u, zfw::CircularBuffer::instance().size());
    }
    // Clearing makes each later count refer only to the next configure call.
    sink.records.clear();
    configure({{"logger.memory.enabled", "1"}});
    EXPECT_EQ(1u, sink.matching("CircularBuffer.init() - already initialized").size());
    sink.records.clear();
    configure({{"logger.memory.enabled", "on"}});
    EXPECT_TRUE(sink.records.empty());
    EXPECT_FALSE(zfw::CircularBuffer::instance().active());
}

// Four threads each set the context "w<t>" and log 0 to 1999 at ERROR, which passes under either
// root level, while the main thread reconfigures 50 times. Each record is parsed for its context
// and its last space-separated number, and each worker's numbers must run from 0 with no gap or
// repeat.
TEST(Concurrency, RecordsOfEachThreadArriveCompleteAndInOrderDuringReconfiguration) {
    LockedSink sink;
    configure({{"logger.memory.enabled", "true"}, {"logger.memory.bufsize", "10"}});
    constexpr int kThreads = 4;
    constexpr int kRecords = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            Logger::setContext(("w" + std::to_string(t)).c_str());
            Logger& logger = Logger::get("zcx.worker" + std::to_string(t));
            for (int n = 0; n < kRecords; ++n) ZFW_LOG(logger, zfw::LVL_ERROR, "%d", n);
        });
    for (int round = 0; round < 50; ++round)
        configure({{"log", round % 2 ? "WARN" : "INFO"},
                   {"log.zcx", "DEBUG"},
                   {"logger.memory.enabled", "true"},
                   {"logger.showmore.zcx.worker1", "4"}});
    for (std::thread& thread : threads) thread.join();

    std::map<std::string, int> nextOf;
    for (const std::string& text : sink.texts) {
        const std::size_t open = text.find('<');
        if (open == std::string::npos) continue;  // reconfiguration messages
        const std::size_t close = text.find('>', open);
        const std::string worker = text.substr(open + 1, close - open - 1);
        const int n = std::stoi(text.substr(text.rfind(' ') + 1));
        EXPECT_EQ(nextOf[worker], n) << text;
        nextOf[worker] = n + 1;
    }
    // Every worker must appear, and each must have reached exactly kRecords.
    ASSERT_EQ(static_cast<std::size_t>(kThreads), nextOf.size());
    for (const auto& worker : nextOf) EXPECT_EQ(kRecords, worker.second) << worker.first;
}

}  // namespace
