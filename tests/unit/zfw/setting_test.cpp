/*
 * Exercises the kset settings layer against a private temporary data directory. It covers reading
 * a setting file with its 1024-byte limit and control-character check, the case-insensitive cache
 * that getSetting fills, and saving through a temporary file that is renamed into place, with the
 * file mode set explicitly. It also covers removal of leftover temporaries, the once-only data
 * directory change, the host rewrite guard outside a join, and the zone facts check. Each fixture
 * resets the settings state and points the data directory at its own TempDir before a test, and
 * resets again after, so cached values never carry over between tests.
 */
#include "zfw/setting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "capture_sink.h"
#include "temp_dir.h"
#include "thrown_message.h"
#include "zfw/exception.h"
#include "zfw/osutil.h"
#include "zfw/path.h"

namespace {

using zfwtest::TempDir;
using zfwtest::ThrownMessage;

class SettingsTest : public testing::Test {
  protected:
    // Reset comes first because chgDataDir refuses once the settings map exists. The trailing
    // slash appears later in the rewrite refusal message, which ends in the directory followed by
    // a slash.
    void SetUp() override {
        zfw::resetSettingsForTesting();
        zfw::chgDataDir(dir.path() + "/");
    }
    // Clearing the cache here lets the next test's chgDataDir be accepted.
    void TearDown() override { zfw::resetSettingsForTesting(); }
    // Setting files are named kset.<name> in the data directory; File only builds the path, while
    // Put also writes the content and returns the path.
    std::string File(const std::string& name) const { return dir.path() + "/kset." + name; }
    std::string Put(const std::string& name, const std::string& content) const {
        return dir.write("kset." + name, content);
    }
    // The listing is used to prove that no temporary file survives; the expected vectors are
    // written in name order.
    std::vector<std::string> Entries() const { return zfw::Path(dir.path()).List(); }
    TempDir dir;
};

// One file content and its expected outcome. An empty refusal means the value is accepted, "io"
// means an IOException for size, and "control" means a BadDataException for a disallowed
// character.
struct ReadCase {
    const char* label;
    std::string content;
    std::string value;    // expected value when accepted
    const char* refusal;  // "" when accepted; else "io" or "control"
};

class SettingsRead : public SettingsTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsRead, DecodesOrRefuses) {
    const ReadCase& c = GetParam();
    const std::string path = Put("case", c.content);
    const std::string refusal = c.refusal;
    if (refusal.empty()) {
        // An accepted file must give the same value directly and through getSetting, which finds
        // kset.case in the data directory.
        EXPECT_EQ(zfw::readSettingFile(path), c.value);
        EXPECT_EQ(zfw::getSetting("case"), c.value);
    } else if (refusal == "io") {
        EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { zfw::readSettingFile(path); }),
                  "Size of kset file(" + path + ") exceeds the maximum size(1024 bytes)");
    } else {
        // The control-character refusal is observed through getSetting, and its message carries
        // the full file path.
        EXPECT_EQ(ThrownMessage<zfw::BadDataException>([&] { zfw::getSetting("case"); }),
                  "Control character is disallowed in " + path + " file.");
    }
}

// The cases trace the limits. 1024 bytes pass and 1025 fail, and 1024 bytes plus a newline also
// fail, so the size is taken before the single trailing newline is stripped. "zone1\n" gives
// "zone1", but \r, an inner or second newline, tab, DEL and NUL are refused. A lone newline and an
// empty file both read as empty, and bytes above 0x7f are kept.
INSTANTIATE_TEST_SUITE_P(
    Contents, SettingsRead,
    testing::Values(ReadCase{"exactly1024", std::string(1024, 'a'), std::string(1024, 'a'), ""},
                    ReadCase{"over1024", std::string(1025, 'a'), "", "io"},
                    ReadCase{"newlineCountsInTheSize", std::string(1024, 'a') + "\n", "", "io"},
                    ReadCase{"trailingNewline", "zone1\n", "zone1", ""},
                    ReadCase{"crlf", "zone1\r\n", "", "control"},
                    ReadCase{"innerNewline", "zone\n1", "", "control"},
                    ReadCase{"twoNewlines", "zone1\n\n", "", "control"},
                    ReadCase{"tab", "zone\t1", "", "control"},
                    ReadCase{"delete", "zone\x7f", "", "control"},
                    ReadCase{"nul", std::string("zo\0ne", 5), "", "control"},
                    ReadCase{"newlineOnly", "\n", "", ""}, ReadCase{"empty", "", "", ""},
                    ReadCase{"highBytesKept", "h\xc3\xa9te", "h\xc3\xa9te", ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// A file that does not exist is not an error; both lookups give the empty string.
TEST_F(SettingsTest, MissingFileReadsEmpty) {
    EXPECT_EQ(zfw::getSetting("absent"), "");
    EXPECT_EQ(zfw::readSettingFile(File("absent")), "");
}

// Unlike a missing file, a directory or a FIFO at the path raises an IOException that names the
// path.
TEST_F(SettingsTest, UnreadableEntriesAreIOErrors) {
    ASSERT_EQ(mkdir(File("dir").c_str(), 0755), 0);
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { zfw::readSettingFile(File("dir")); }),
              "Cannot read file " + File("dir"));
    ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ThrownMessage<zfw::IOException>([&] { zfw::readSettingFile(File("fifo")); }),
              "Cannot read file " + File("fifo"));
}

// After the first read the cached value wins even though the file has changed, and the lookup is
// case-insensitive ("HOST" finds "host").
TEST_F(SettingsTest, CacheIgnoresCaseAndOutlivesTheFile) {
    Put("host", "first.example.com");
    EXPECT_EQ(zfw::getSetting("host"), "first.example.com");
    Put("host", "second.example.com");
    EXPECT_EQ(zfw::getSetting("HOST"), "first.example.com");
    // Another directory is read from disk.
    EXPECT_EQ(zfw::getSetting("host", dir.path()), "second.example.com");
}

// umask 077 would strip the group and other bits, yet the public file ends up 0644. So saveSetting
// sets the mode itself: true gives 0644 and false gives 0600.
TEST_F(SettingsTest, SaveWritesTheFileWithItsModeAndUpdatesTheCache) {
    const mode_t old = umask(077);
    zfw::saveSetting("zonename", "zone1", true);
    zfw::saveSetting("secret", "s", false);
    // The old umask is restored before any assertion can stop the test.
    umask(old);
    std::ifstream in(File("zonename"));
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "zone1");
    struct stat info {};
    ASSERT_EQ(stat(File("zonename").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(File("secret").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(zfw::getSetting("ZoneName"), "zone1");
    // Only the two setting files remain, so no temporary from saving is left behind.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"kset.secret", "kset.zonename"}));
}

// An empty value removes kset.zonename, and the cache then reports empty as well.
TEST_F(SettingsTest, SavingAnEmptyValueDeletesTheFile) {
    zfw::saveSetting("zonename", "zone1", true);
    ASSERT_EQ(access(File("zonename").c_str(), F_OK), 0);
    zfw::saveSetting("zonename", "", true);
    EXPECT_NE(access(File("zonename").c_str(), F_OK), 0);
    EXPECT_EQ(zfw::getSetting("zonename"), "");
    EXPECT_EQ(zfw::readSettingFile(File("zonename")), "");
}

// Both refusals happen before the file is replaced. The oversized value gives an IOException whose
// wording says "exceeded", unlike the read side's "exceeds". The two-line value gives a
// BadDataException. kset.zone keeps "good" and no temporary remains.
TEST_F(SettingsTest, RefusedValuesLeaveTheOldFileAndNoTemporary) {
    zfw::saveSetting("zone", "good", true);
    EXPECT_EQ(ThrownMessage<zfw::IOException>(
                  [&] { zfw::saveSetting("zone", std::string(1025, 'x'), true); }),
              "Size of kset file(" + File("zone") + ") exceeded maximum size(1024 bytes)");
    EXPECT_EQ(ThrownMessage<zfw::BadDataException>(
                  [&] { zfw::writeSettingFile("zone", "two\nlines", true); }),
              "Control character is disallowed in " + File("zone") + " file.");
    EXPECT_EQ(zfw::readSettingFile(File("zone")), "good");
    EXPECT_EQ(Entries(), std::vector<std::string>{"kset.zone"});
}

TEST_F(SettingsTest, FailedRenameRemovesTheTemporaryFile) {
    // A directory in the settings file's place makes the rename fail after the write.
    ASSERT_EQ(mkdir(File("blocked").c_str(), 0755), 0);
    zfwtest::CaptureSink sink;
    const std::string message =
        ThrownMessage<zfw::IOException>([&] { zfw::saveSetting("blocked", "value", true); });
    // Only the message prefix is fixed; the system error text after ": " varies.
    EXPECT_EQ(message.rfind("Cannot rename file to " + File("blocked") + ": ", 0), 0u) << message;
    // The directory is the only entry left, so the temporary written before the rename was
    // removed.
    EXPECT_EQ(Entries(), std::vector<std::string>{"kset.blocked"});
    // Exactly one log record reports the failed save, with both the setting name and the value.
    EXPECT_EQ(sink.matching("Error in writing setting blocked to value").size(), 1u);
}

// Temporaries are named kset.<name>.KSET.TEMP.<six characters>. Both are removed whether or not
// their setting file exists, and the real file stays.
TEST_F(SettingsTest, CleanTempSettingFilesRemovesOnlyTemporaries) {
    Put("host", "h");
    dir.write("kset.host.KSET.TEMP.a1b2c3", "partial");
    dir.write("kset.zone.KSET.TEMP.zzzzzz", "partial");
    zfw::CleanTempSettingFiles();
    EXPECT_EQ(Entries(), std::vector<std::string>{"kset.host"});
}

// The first read fixes the data directory: once getSetting has created the settings map,
// chgDataDir throws AlreadyException and dataDir keeps the earlier path. A missing directory is
// accepted by chgDataDir and fails only when CleanTempSettingFiles opens it.
TEST_F(SettingsTest, DataDirectoryChangesOnlyBeforeTheFirstRead) {
    zfw::resetSettingsForTesting();
    TempDir other;
    other.write("kset.domain", "other.example.com");
    zfw::chgDataDir(other.path());
    EXPECT_EQ(zfw::getSetting("domain"), "other.example.com");
    EXPECT_EQ(ThrownMessage<zfw::AlreadyException>([&] { zfw::chgDataDir(dir.path()); }),
              "Settings Map has already been created; cannot change root of data directory.");
    EXPECT_EQ(zfw::dataDir(), other.path());
    zfw::resetSettingsForTesting();
    zfw::chgDataDir(dir.path() + "/missing");
    EXPECT_EQ(ThrownMessage<zfw::NotFoundException>([] { zfw::CleanTempSettingFiles(); }),
              "Cannot open directory " + dir.path() + "/missing: No such file or directory");
}

// Saving the same host value again is allowed, but a different value is refused while no join is
// in progress. The key is matched regardless of case, and the message keeps the caller's spelling
// "Host". The ZPQ_ADJOIN_IN_PROGRESS marker in the data directory makes domain count as in
// transition, but not zone, and it lets the host rewrite through, which also updates the cache.
TEST_F(SettingsTest, JoinIdentityIsRewrittenOnlyDuringAJoin) {
    zfw::saveSetting("host", "a.example.com", true);
    zfw::saveSetting("host", "a.example.com", true);  // the same value is no rewrite
    EXPECT_EQ(ThrownMessage<zfw::AlreadyException>(
                  [&] { zfw::saveSetting("Host", "b.example.com", true); }),
              "Rewriting setting Host is not allowed in " + dir.path() + "/");
    EXPECT_EQ(zfw::readSettingFile(File("host")), "a.example.com");
    EXPECT_FALSE(zfw::isSettingInTransition("host"));
    dir.write("ZPQ_ADJOIN_IN_PROGRESS", "");
    EXPECT_TRUE(zfw::isSettingInTransition("domain"));
    EXPECT_FALSE(zfw::isSettingInTransition("zone"));
    zfw::saveSetting("host", "b.example.com", true);
    EXPECT_EQ(zfw::getSetting("host"), "b.example.com");
    // The short name is the part before the dot: "b.example.com" gives "b".
    EXPECT_EQ(zfw::shortJoinedHostName(), "b");
}

// A host without dots is returned whole. DEBUG on log.base.osutil is needed for that message to
// reach the sink, and configure({}) restores the defaults.
TEST_F(SettingsTest, ShortJoinedHostNameWithoutDotsIsTheWholeName) {
    Put("host", "plainhost");
    zfwtest::CaptureSink sink;
    zfwtest::configure({{"log.base.osutil", "DEBUG"}});
    EXPECT_EQ(zfw::shortJoinedHostName(), "plainhost");
    EXPECT_EQ(sink.matching("No dots found in the joinname plainhost.").size(), 1u);
    zfwtest::configure({});
}

// Each non-empty field is written to its kset file. error holds the exact expected message, or is
// empty when readZoneSettings must return the four values unchanged.
struct ZoneCase {
    const char* label;
    const char* host;
    const char* schema;
    const char* zoneName;
    const char* zone;
    const char* error;  // "" when the facts are consistent
};

class ZoneChecks : public SettingsTest, public testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneChecks, ReadsAndChecksTheZoneFacts) {
    const ZoneCase& c = GetParam();
    if (*c.host) Put("host", c.host);
    if (*c.schema) Put("schema", c.schema);
    if (*c.zoneName) Put("zonename", c.zoneName);
    if (*c.zone) Put("zone", c.zone);
    if (*c.error == '\0') {
        const zfw::ZoneSettings zone = zfw::readZoneSettings();
        EXPECT_EQ(zone.host, c.host);
        EXPECT_EQ(zone.schema, c.schema);
        EXPECT_EQ(zone.zoneName, c.zoneName);
        EXPECT_EQ(zone.zone, c.zone);
    } else {
        // Base_Exception is caught so that a refusal of any framework exception kind is compared
        // by its message.
        EXPECT_EQ(ThrownMessage<zfw::Base_Exception>([] { zfw::readZoneSettings(); }), c.error);
    }
}

// Host and schema are required. With zone name NULL_AUTO, only the zone value of the autoZone case
// is accepted; a different value or no zone file fails with the same message. For an ordinary zone
// name, any zone value such as "abc" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Facts, ZoneChecks,
    testing::Values(
        ZoneCase{"complete", "h.example.com", "3", "zone1", "abc", ""},
        ZoneCase{"autoZone", "h", "3", "NULL_AUTO", "00112233445566778899aabbccddeeff", ""},
        ZoneCase{"noHost", "", "3", "zone1", "abc", "Cannot find key sets of host."},
        ZoneCase{"noSchema", "h", "", "zone1", "abc", "Cannot find key sets of zone schema."},
        ZoneCase{"autoZoneOtherGuid", "h", "3", "NULL_AUTO", "ffeeddccbbaa99887766554433221100",
                 "Incorrect key sets of zone GUID for auto zone."},
        ZoneCase{"autoZoneNoGuid", "h", "3", "NULL_AUTO", "",
                 "Incorrect key sets of zone GUID for auto zone."}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.label); });

}  // namespace
