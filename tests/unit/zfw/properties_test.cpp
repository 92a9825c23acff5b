/*
 * Tests CProperties2, a key/value store loaded from a properties file: case-insensitive lookups,
 * prefix name sets, value lists, time spans, booleans, saving and dumping. A load also
 * reconfigures the logger from its log.* keys. Most tests write a file into a TempDir, load it and
 * query it. A few use an instance never loaded to show how calls behave without a store. Log
 * checks read records through CaptureSink.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "temp_dir.h"
#include "zfw/log.h"
#include "zfw/properties.h"

namespace {

using zfwtest::CaptureSink;
using zfwtest::TempDir;

// namesWithPrefix returns null when nothing matches, as the first test shows, and this helper
// turns that into an empty vector.
std::vector<std::string> names(const CProperties2& props, const char* prefix) {
    std::unique_ptr<PropertyNameSet> set = props.namesWithPrefix(prefix);
    return set ? std::vector<std::string>(set->begin(), set->end()) : std::vector<std::string>();
}

TEST(CProperties2Load, ReloadReplacesEveryMap) {
    TempDir dir;
    // "LOG.Other" matches the prefix "log." whatever its case. The names come back in byte order,
    // so it precedes the lowercase names.
    const std::string path = dir.write("a.conf", "log.util.file=DEBUG\nlog.zcx=WARN\nLOG.Other=INFO\nskip=alice bob\n");
    CProperties2 props;
    ASSERT_EQ(0, props.load(path.c_str(), true));
    EXPECT_EQ((std::vector<std::string>{"LOG.Other", "log.util.file", "log.zcx"}), names(props, "log."));
    // A space-separated value splits into two items.
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), props.getValueList("skip", nullptr));

    // Rewriting and reloading drops keys that are absent from the new content.
    dir.write("a.conf", "log.zcx=ERROR\nskip=carol\n");
    ASSERT_EQ(0, props.load(path.c_str(), true));
    EXPECT_EQ((std::vector<std::string>{"log.zcx"}), names(props, "log."));
    EXPECT_EQ("ERROR", props.getString("LOG.ZCX", "none"));
    EXPECT_FALSE(props.lookup("log.util.file", nullptr));
    // The value-list cache went with the old content.
    EXPECT_EQ((std::vector<std::string>{"carol"}), props.getValueList("skip", nullptr));
    EXPECT_EQ(nullptr, props.namesWithPrefix("nothing."));
}

// After load, a key's level applies to its own logger, putting util.thread at TRACE, while other
// loggers take the root "log" level.
TEST(CProperties2Load, LoadReconfiguresTheLogger) {
    TempDir dir;
    const std::string path = dir.write("b.conf", "log=ERROR\nlog.util.thread=TRACE\n");
    CProperties2 props;
    ASSERT_EQ(0, props.load(path.c_str(), true));
    EXPECT_EQ(zfw::LVL_TRACE, zfw::Logger::get("util.thread").effectiveLevel());
    EXPECT_EQ(zfw::LVL_ERROR, zfw::Logger::get("zcx.cxsh").effectiveLevel());
}

// Loading a missing file returns -2 and logs at INFO. Queries then fall back to their defaults, so
// getTime gives 30 seconds.
TEST(CProperties2Load, MissingFileIsReportedAndLeavesDefaults) {
    CaptureSink sink;
    zfwtest::configure({});
    TempDir dir;
    const std::string path = dir.path() + "/missing.conf";
    CProperties2 props;
    EXPECT_EQ(-2, props.load(path.c_str(), true));
    const std::vector<std::string> found = sink.matching("util.properties");
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("INFO  util.properties Error in parsing " + path + " because file does not exist.", found[0]);
    EXPECT_EQ("dflt", props.getString("anything", "dflt"));
    EXPECT_EQ(30, props.getTime("anything", 's', 30));
}

TEST(CProperties2Query, TimeSpans) {
    TempDir dir;
    const std::string path = dir.write("t.conf", "short=2m\nplain=45\nnever=-1\nbad=-5\n");
    CProperties2 props;
    EXPECT_EQ(-1, props.getTime("short", 's', 30));  // no store yet
    ASSERT_EQ(0, props.load(path.c_str(), true));
    // Results are in seconds. A suffix in the value overrides the unit, so "2m" is 120. A bare
    // number uses the unit, so 45 with 'm' is 2700. An absent key uses count times unit, so 2
    // hours is 7200. A value of -1 passes through, and any other negative value falls back to the
    // default, 30 seconds.
    const struct {
        const char* key;
        char unit;
        long count;
        long expected;
    } cases[] = {{"short", 's', 30, 120}, {"plain", 'm', 1, 2700}, {"absent", 'h', 2, 7200},
                 {"never", 's', 30, -1},  {"bad", 's', 30, 30}};
    for (const auto& c : cases) EXPECT_EQ(c.expected, props.getTime(c.key, c.unit, c.count)) << c.key;
}

TEST(CProperties2Query, ValueListLogTextAndDefaults) {
    CaptureSink sink;
    TempDir dir;
    // The same file sets util.properties to DEBUG, so the load's own per-property records are
    // captured.
    const std::string path = dir.write("v.conf", "skip=alice,bob\nlog.util.properties=DEBUG\n");
    CProperties2 props;
    ASSERT_EQ(0, props.load(path.c_str(), true));
    // The load logged every property at DEBUG with the new configuration in force.
    EXPECT_EQ(1u, sink.matching("DEBUG util.properties property: skip=alice,bob").size());
    // Clears the load records so the next count sees only the list's log line.
    sink.records.clear();
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), props.getValueList("skip", "x"));
    // Each item is logged in parentheses, followed by ", ".
    EXPECT_EQ(1u, sink.matching("Property list skip: (alice), (bob), ").size());
    // A default list string is split the same way as a stored value.
    EXPECT_EQ((std::vector<std::string>{"d1", "d2"}), props.getValueList("absent", "d1 d2"));
}

// Without a load there is no store. getValueList ignores its default and returns empty,
// setValueList only logs, and saveProperty returns -22 with an ERROR record.
TEST(CProperties2Query, WithoutStoreListsAreEmptyAndSavesRefused) {
    CaptureSink sink;
    zfwtest::configure({});
    CProperties2 props;
    EXPECT_TRUE(props.getValueList("skip", "a b").empty());
    EXPECT_EQ(1u, sink.matching("Value list skip is treated as empty.").size());
    props.setValueList("skip", {"a"}, 1);
    EXPECT_EQ(1u, sink.matching("Value list skip (a) may not be set correctly.").size());
    EXPECT_EQ(-22, props.saveProperty("/nonexistent/x.conf"));
    EXPECT_EQ(1u, sink.matching("ERROR util.properties SaveProperty call without initialising CProperties2").size());
}

TEST(CProperties2Change, SetValueListRoundTripsThroughTheStore) {
    TempDir dir;
    const std::string path = dir.write("s.conf", "# users\nskip=alice\n");
    CProperties2 props;
    ASSERT_EQ(0, props.load(path.c_str(), true));
    EXPECT_EQ((std::vector<std::string>{"alice"}), props.getValueList("skip", nullptr));
    // Items holding a space and a comma must come back intact, both from memory and after a save
    // and a fresh load.
    const std::vector<std::string> items = {"bob", "carol smith", "x,y"};
    props.setValueList("skip", items, 1);
    // modified() reports the unsaved change.
    EXPECT_TRUE(props.modified());
    EXPECT_EQ(items, props.getValueList("skip", nullptr));
    ASSERT_EQ(0, props.saveProperty(path.c_str()));

    CProperties2 reread;
    ASSERT_EQ(0, reread.load(path.c_str(), true));
    EXPECT_EQ(items, reread.getValueList("skip", nullptr));
}

// The dump writes a heading, then each property as key=value in key order, whatever the file
// order. open_memstream collects the output in a buffer that is read after fclose and then freed.
TEST(CProperties2Dump, HeadingAndOneLinePerProperty) {
    TempDir dir;
    const std::string path = dir.write("d.conf", "b=2\na=1\n");
    CProperties2 props;
    ASSERT_EQ(0, props.load(path.c_str(), true));
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    props.dump(stream);
    std::fclose(stream);
    EXPECT_EQ("Properties dump\na=1\nb=2\n", std::string(text, size));
    std::free(text);
}

// setProperty works without any load, and getString finds the key whatever its case. "YES" reads
// true and "0" reads false. For "maybe" the test expects true given a default of true, and an
// absent key returns its default.
TEST(CProperties2Query, BooleansAndStrings) {
    CProperties2 props;
    props.setProperty("cxsh.shell.name", "zcxsh");
    props.setProperty("flag.yes", "YES");
    props.setProperty("flag.zero", "0");
    props.setProperty("flag.odd", "maybe");
    EXPECT_EQ("zcxsh", props.getString("CXSH.Shell.Name", ""));
    EXPECT_TRUE(props.getBool("flag.yes", false));
    EXPECT_FALSE(props.getBool("flag.zero", true));
    EXPECT_TRUE(props.getBool("flag.odd", true));
    EXPECT_FALSE(props.getBool("flag.absent", false));
}

}  // namespace
