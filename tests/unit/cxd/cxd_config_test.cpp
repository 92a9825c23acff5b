// cxd's keys: values read, unusable ones replaced by their defaults with a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cxd_config.h"
#include "props/properties2.h"

namespace cxd {
namespace {

// Loads text into a properties handle through a read-only memory stream, where fmemopen's
// non-const pointer is why the const_cast is there, and returns the config read from it; the
// config is copied out before the handle is deleted.
CxdConfig Read(const std::string& text, std::string* warnings) {
    Properties2Handle* props = nullptr;
    EXPECT_EQ(newProps(&props, PROPS_MODE_KEEP_REFS), 0);
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_EQ(loadFromStream(props, stream, PROPS_MODE_KEEP_REFS), 0);
    fclose(stream);
    CxdConfig config = ReadCxdConfig(props, warnings);
    deleteProps(props);
    return config;
}

TEST(CxdConfig, DefaultsWithoutAFile) {
    std::string warnings;
    // A null handle gives every default and no warnings.
    const CxdConfig c = ReadCxdConfig(nullptr, &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(c.socketPath, "/var/zandrelcx/audit");
    EXPECT_EQ(c.spoolDir, "/var/zandrelcx/spool");
    EXPECT_EQ(c.syncInterval, 5);
    EXPECT_EQ(c.minFreeMiB, 64u);
    EXPECT_EQ(c.maxSizeMiB, 0u);
    EXPECT_EQ(c.replyTimeout, 10);
    EXPECT_EQ(c.connectionsPerUid, 512);
    EXPECT_EQ(c.defaultAuditLevel, 0);
    EXPECT_EQ(c.runlevelFallback, -1);
    EXPECT_FALSE(c.forwardSyslog);
    EXPECT_EQ(c.logLevel, 2);
}

TEST(CxdConfig, ValuesAreRead) {
    std::string warnings;
    // The upper-case CXD.SOCKET is read like its lower-case form, and its relative value cxd2 ends
    // up under /var/zandrelcx.
    const CxdConfig c = Read(
        "CXD.SOCKET=cxd2\ncxd.spool.dir=/srv/spool\ncxd.spool.sync.interval=2\ncxd.spool.minfree=0\n"
        "cxd.spool.maxsize=100\ncxd.reply.timeout=3\ncxd.connections.per.uid=7\ncxd.auditlevel.default=2\n"
        "cxd.auditlevel.users=alice:no_audit, bob:3\ncxd.permitted.users=alice,carol\ncxd.forward=syslog\n"
        "cxd.forward.queue=5\ncxd.log=warn\ncxd.runlevel.fallback=3\n",
        &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(c.socketPath, "/var/zandrelcx/cxd2");
    EXPECT_EQ(c.spoolDir, "/srv/spool");
    EXPECT_EQ(c.syncInterval, 2);
    EXPECT_EQ(c.minFreeMiB, 0u);
    EXPECT_EQ(c.maxSizeMiB, 100u);
    EXPECT_EQ(c.replyTimeout, 3);
    EXPECT_EQ(c.connectionsPerUid, 7);
    EXPECT_EQ(c.defaultAuditLevel, 2);
    // no_audit stands for level 1 here, and a space after the comma is allowed.
    EXPECT_EQ(c.userAuditLevels, (std::map<std::string, int>{{"alice", 1}, {"bob", 3}}));
    EXPECT_EQ(c.permittedUsers, (std::set<std::string>{"alice", "carol"}));
    EXPECT_TRUE(c.forwardSyslog);
    EXPECT_EQ(c.forwardQueue, 5);
    // cxd.log=warn gives level 3.
    EXPECT_EQ(c.logLevel, 3);
    EXPECT_EQ(c.runlevelFallback, 3);
}

TEST(CxdConfig, UnusableValuesFallBackWithAWarning) {
    struct Case {
        const char* line;
        const char* warning;
    };
    for (const Case& c : {Case{"cxd.spool.dir=relative/spool", "cxd.spool.dir: \"relative/spool\" is not an absolute path"},
                          Case{"cxd.spool.sync.interval=0", "cxd.spool.sync.interval: 0 is below 1"},
                          Case{"cxd.spool.minfree=-5", "cxd.spool.minfree: -5 is below 0"},
                          Case{"cxd.reply.timeout=-1", "cxd.reply.timeout: -1 is below 1"},
                          Case{"cxd.auditlevel.default=strict", "cxd.auditlevel.default: unknown level \"strict\""},
                          Case{"cxd.auditlevel.users=alice", "cxd.auditlevel.users: \"alice\" is not user:level"},
                          Case{"cxd.auditlevel.users=alice:9", "cxd.auditlevel.users: \"alice:9\" is not user:level"},
                          Case{"cxd.forward=kafka", "cxd.forward: unknown destination \"kafka\""},
                          Case{"cxd.log=LOUD", "cxd.log: unknown level \"LOUD\""},
                          Case{"cxd.runlevel.fallback=9", "cxd.runlevel.fallback: 9 is not a runlevel"}}) {
        std::string warnings;
        // Each case reads a single bad line; its warning must appear and every field checked must
        // equal its default. A rejected cxd.auditlevel.users line leaves no entry at all, not even
        // one for the user it names.
        const CxdConfig config = Read(std::string(c.line) + "\n", &warnings);
        EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.line << ": " << warnings;
        // The defaults are read after the warning check because this call writes into the same
        // warnings string.
        const CxdConfig defaults = ReadCxdConfig(nullptr, &warnings);
        EXPECT_EQ(config.spoolDir, defaults.spoolDir);
        EXPECT_EQ(config.syncInterval, defaults.syncInterval);
        EXPECT_EQ(config.minFreeMiB, defaults.minFreeMiB);
        EXPECT_EQ(config.replyTimeout, defaults.replyTimeout);
        EXPECT_EQ(config.defaultAuditLevel, defaults.defaultAuditLevel);
        EXPECT_TRUE(config.userAuditLevels.empty());
        EXPECT_FALSE(config.forwardSyslog);
        EXPECT_EQ(config.logLevel, defaults.logLevel);
        EXPECT_EQ(config.runlevelFallback, -1);
    }
}

}  // namespace
}  // namespace cxd
