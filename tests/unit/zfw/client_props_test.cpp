/*
 * Tests the client-side property getters on a ClientContext whose log buffer writes to a file in a
 * temporary directory. Each getter returns the stored value or the caller's default and writes a
 * trace line, which the tests find by reading the log file back. SetUp opens the log at threshold
 * 0 so trace lines appear; openLog can replace it with a stricter one. loadConfig is optional:
 * without it ctx_.props stays null and every call falls back to its default. A separate test
 * checks the text propertyStatusMessages gives for each status.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "log/log_buffer.h"
#include "lrpc2/client_context.h"
#include "props/client_props.h"
#include "props/properties2.h"
#include "temp_dir.h"

namespace {

using zfwtest::TempDir;

// A client context whose log writes to a file (the emergency sink) and whose store is loaded
// from a fixture file (or absent).
class ClientPropsTest : public ::testing::Test {
protected:
    void SetUp() override { openLog(0); }
    void openLog(unsigned threshold) {
        // Releases the earlier buffer before replacing it, so reopening within a test does not
        // leak it.
        if (ctx_.log != nullptr) LogBufferRelease(ctx_.log);
        // The empty file exists from the start, so logText can always open it.
        logPath_ = dir_.write("client.log", "");
        int code = 0;
        const std::string dest = "file " + logPath_;
        ctx_.log = LogBufferCreate("zfwtest", dest.c_str(), threshold, "/nonexistent/audit", 1, 1, nullptr,
                                   107, &code);
        ASSERT_NE(nullptr, ctx_.log);
        ConfigureEmergencyLog(ctx_.log);
    }
    void TearDown() override {
        if (ctx_.log != nullptr) LogBufferRelease(ctx_.log);
        if (ctx_.props != nullptr) deleteProps(ctx_.props);
    }
    void loadConfig(const std::string& text) {
        const std::string path = dir_.write("zandrelcx.conf", text);
        ASSERT_EQ(0, newPropsFromFile(&ctx_.props, path.c_str(), PROPS_MODE_KEEP_REFS));
    }
    std::string logText() const {
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool logged(const std::string& part) const { return logText().find(part) != std::string::npos; }

    TempDir dir_;
    std::string logPath_;
    // Value-initialised, so log and props start null, which openLog and TearDown rely on.
    ClientContext ctx_{};
};

TEST_F(ClientPropsTest, WithoutStoreDefaultsAreReturnedAndTraced) {
    EXPECT_STREQ("dflt", ClientGetProperty(&ctx_, "cxd.socket", "dflt"));
    EXPECT_EQ(nullptr, ClientGetProperty(&ctx_, "cxd.none", nullptr));
    EXPECT_EQ(17, ClientGetPropertyInt(&ctx_, "lrpc.connect.timeout", 17));
    EXPECT_TRUE(ClientGetPropertyBool(&ctx_, "flag", true));
    EXPECT_EQ(30, ClientGetPropertyTime(&ctx_, "cxd.wait", 's', 30));
    // The count is taken in the given unit and returned in seconds: 3 'm' gives 180.
    EXPECT_EQ(180, ClientGetPropertyTime(&ctx_, "cxd.wait", 'm', 3));
    // With no store, the default list "alice,bob" is searched.
    EXPECT_TRUE(ClientIsStringInPropertyList(&ctx_, "skip", "bob", "alice,bob"));
    EXPECT_FALSE(ClientIsStringInPropertyList(&ctx_, "skip", "carol", "alice,bob"));

    EXPECT_TRUE(logged("GetProperty('cxd.socket', \"dflt\") => 0, \"dflt\""));
    // A null default is traced as 0.
    EXPECT_TRUE(logged("GetProperty('cxd.none', 0) => 0, 0"));
    EXPECT_TRUE(logged("GetPropertyInt('lrpc.connect.timeout', 17) => status=0, value=17"));
    EXPECT_TRUE(logged("GetPropertyBool('flag', true) => 0, true"));
    EXPECT_TRUE(logged("GetPropertyTime('cxd.wait', 30) => status=0, value=30"));
    EXPECT_TRUE(logged("IsInListPropertyList('skip', 'bob') => 0, true"));
    EXPECT_TRUE(logged("IsInListPropertyList('skip', 'carol') => 0, false"));
}

TEST_F(ClientPropsTest, ValuesFromTheStore) {
    loadConfig("cxd.socket=/run/x\nlrpc.connect.timeout=9\nwait=2m\nflag=no\nskip=alice bob\n");
    const struct {
        const char* key;
        char unit;
        long count;
        long expected;
    } times[] = {{"wait", 's', 30, 120}, {"absent", 's', 30, 30}, {"absent", 'h', 1, 3600}};
    for (const auto& t : times) EXPECT_EQ(t.expected, ClientGetPropertyTime(&ctx_, t.key, t.unit, t.count)) << t.key;
    // Stored names are found regardless of case.
    EXPECT_STREQ("/run/x", ClientGetProperty(&ctx_, "CXD.SOCKET", "dflt"));
    EXPECT_EQ(9, ClientGetPropertyInt(&ctx_, "lrpc.connect.timeout", 5));
    EXPECT_FALSE(ClientGetPropertyBool(&ctx_, "flag", true));
    // Once the key is stored, its space-separated list is used and the default list is ignored;
    // "carol" is not found even though the default holds it.
    EXPECT_TRUE(ClientIsStringInPropertyList(&ctx_, "skip", "bob", ""));
    EXPECT_FALSE(ClientIsStringInPropertyList(&ctx_, "skip", "carol", "carol"));
    EXPECT_TRUE(logged("GetPropertyTime('wait', 30) => status=0, value=120"));
}

TEST_F(ClientPropsTest, MissingListFileIsReportedAndAnswersFalse) {
    const std::string missing = dir_.path() + "/absent.lst";
    // A "file:" value names a list file; here the file does not exist.
    loadConfig("skip=file:" + missing + "\n");
    // The default holds the string, yet the failed list makes the answer false.
    EXPECT_FALSE(ClientIsStringInPropertyList(&ctx_, "skip", "bob", "bob"));
    EXPECT_TRUE(logged("Error in parsing skip because file does not exist."));
    EXPECT_TRUE(logged("IsInListPropertyList('skip', 'bob') => -2, false"));
}

TEST_F(ClientPropsTest, TraceLinesFollowTheLogThreshold) {
    // Threshold 1 drops trace lines but still lets error lines through.
    openLog(1);
    loadConfig("skip=file:" + dir_.path() + "/absent.lst\n");
    EXPECT_STREQ("d", ClientGetProperty(&ctx_, "k", "d"));
    EXPECT_FALSE(ClientIsStringInPropertyList(&ctx_, "skip", "bob", "bob"));
    EXPECT_FALSE(logged("GetProperty("));
    EXPECT_FALSE(logged("IsInListPropertyList("));
    // Errors are logged above the trace level.
    EXPECT_TRUE(logged("Error in parsing skip because file does not exist."));
}

TEST(PropertyStatusMessages, OneTextPerStatusAndTwoForReadErrors) {
    const struct {
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {}},
        {-2, {"Error in parsing k because file does not exist."}},
        {-1, {"Error in parsing k because of permission denied."}},
        {-125,
         {"Error in parsing k because of security reason.\nPlease make sure config file must be:\n1. Owned by "
          "root.\n2. Not world writable.\n3. Not a symlink.\n4. Hardlink count must be 1.\n"}},
        {-5, {"Error in parsing k.", "Error in parsing k. Parameter value may not be expected. (error=-5)"}},
        {-22, {"Error in parsing k. Parameter value may not be expected. (error=-22)"}},
    };
    // Status 0 gives no lines, -5 gives both a short and a detailed line, and the others one line
    // each.
    for (const auto& c : cases) EXPECT_EQ(c.lines, propertyStatusMessages("k", c.status)) << c.status;
    // A long file path is kept whole.
    const std::string path = "/" + std::string(3000, 'p');
    // A 3000-character name is not cut when the message is built.
    EXPECT_EQ(std::vector<std::string>{"Error in parsing " + path + " because file does not exist."},
              propertyStatusMessages(path.c_str(), -2));
}

}  // namespace
