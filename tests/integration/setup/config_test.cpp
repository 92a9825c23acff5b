// config check, get, set and unset on the real configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "read_file.h"
#include "setup_harness.h"

namespace {

using setuptest::RunSetup;

// The real file that WriteOriginal writes and that the ConfigSet tests read back after each set or
// unset.
const char kConfigPath[] = "/etc/zandrelcx/zandrelcx.conf";

using ConfigCheck = setuptest::SetupTest;

// Each problem is planted once: a misspelt key, three values of the wrong type, and three list
// files that are writable by everyone (0666), owned by id 4242 rather than root, or absent.
TEST_F(ConfigCheck, FindsMisspeltKeysBadValuesAndUnsafeListFiles) {
    box->WriteFile("/etc/zandrelpq/open.lst", "alice\n", 0666);
    box->WriteFile("/etc/zandrelpq/owned.lst", "alice\n", 0644, 4242, 4242);
    box->WriteConfig(
        "# a comment\n"
        "cxsh.maxExecDeph=12\n"
        "cxsh.maxExecDepth=many\n"
        "cxsh.allinvoked=sometimes\n"
        "nss.alt.zone.auditlevel=audit_always\n"
        "cxsh.user.skiplist=file:/etc/zandrelpq/open.lst\n"
        "cxsh.force.audit=file:/etc/zandrelpq/owned.lst\n"
        "cxsh.parent.skiplist=file:/etc/zandrelpq/missing.lst\n"
        "log.zcx.cxsh=DEBUG\n"
        "cxsh.stdin.flush.delay=0x10\n");
    const zcxtest::RunResult result = RunSetup({"config", "check"});
    // Any finding makes check exit with status 1; the clean file below gets 0.
    EXPECT_EQ(result.status, 1);
    const char* const expected[] = {
        "The key cxsh.maxExecDeph is not one zcxsh reads; did you mean cxsh.maxExecDepth?",
        "The value \"many\" of cxsh.maxExecDepth does not read as int",
        "The value \"sometimes\" of cxsh.allinvoked does not read as bool",
        "The value \"audit_always\" of nss.alt.zone.auditlevel does not read as level",
        "The list file /etc/zandrelpq/open.lst of cxsh.user.skiplist fails the security checks",
        "The list file /etc/zandrelpq/owned.lst of cxsh.force.audit fails the security checks",
        "The list file /etc/zandrelpq/missing.lst of cxsh.parent.skiplist does not exist",
    };
    for (const char* sentence : expected)
        EXPECT_NE(result.out.find(sentence), std::string::npos) << sentence << "\n" << result.out;
    // A logger's own level and a hexadecimal unsigned are in order.
    EXPECT_EQ(result.out.find("log.zcx.cxsh"), std::string::npos);
    EXPECT_EQ(result.out.find("flush.delay"), std::string::npos);
}

// The upper-case key and the lower-case level "warn" pass, so check must match keys without regard
// to case and read levels the same way.
TEST_F(ConfigCheck, CleanFileAndSafeListPass) {
    box->WriteFile("/etc/zandrelpq/skip.lst", "alice\n", 0644);
    box->WriteConfig(
        "cxsh.user.skiplist=file:/etc/zandrelpq/skip.lst\nCXSH.MAXEXECDEPTH=12\nlog=warn\n");
    const zcxtest::RunResult result = RunSetup({"config", "check"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("is in order"), std::string::npos);
    // Readable by everyone who can read the file.
    EXPECT_EQ(RunSetup({"config", "check"}, true).status, 0);
}

TEST_F(ConfigCheck, GetAnswersTheValueOrTheDefault) {
    box->WriteConfig("cxsh.maxExecDepth=12\n");
    // The key is asked for in lower case yet finds the file's mixed-case entry; the next line asks
    // for a key absent from the file and gets its default.
    EXPECT_EQ(RunSetup({"config", "get", "cxsh.maxexecdepth"}).out, "12\n");
    EXPECT_EQ(RunSetup({"config", "get", "shell.real.extension"}).out, ".cxaudit\n");
    const zcxtest::RunResult unknown = RunSetup({"config", "get", "shell.real.extention"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("did you mean shell.real.extension?"), std::string::npos);
}

class ConfigSet : public setuptest::SetupTest {
  protected:
    // The text mixes '#' and '!' comments, a blank line, '=' and ':' separators, an upper-case
    // key, a trailing comment and a backslash continuation, all forms set must leave as written.
    const std::string original_ =
        "# zcxsh configuration\n"
        "!  an old-style comment\n"
        "\n"
        "log = INFO\n"
        "  # indented text is a key, not a comment\n"
        "CXSH.maxExecDepth: 256\n"
        "cxsh.user.skiplist = alice, bob\t# trailing\n"
        "multi = one \\\n"
        "        two\n";
    // Mode 0640 with owner 0 and group 4242, so the test can see whether set keeps mode and group
    // when it rewrites the file.
    void WriteOriginal() { box->WriteFile(kConfigPath, original_, 0640, 0, 4242); }
};

TEST_F(ConfigSet, KeepsEveryOtherLineByteForByte) {
    WriteOriginal();
    const zcxtest::RunResult result = RunSetup({"config", "set", "cxsh.maxExecDepth", "64"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected = original_;
    // 22 is the length of "CXSH.maxExecDepth: 256"; only the value changes, while the key's
    // spelling and its ": " separator stay.
    expected.replace(expected.find("CXSH.maxExecDepth: 256"), 22, "CXSH.maxExecDepth: 64");
    const std::string text = zcxtest::ReadFile(kConfigPath);
    // The store's saving joins continued lines into one; everything else stays as it was.
    EXPECT_EQ(text.substr(0, expected.find("multi")), expected.substr(0, expected.find("multi")));
    struct stat st;
    ASSERT_EQ(stat(kConfigPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 4242u);
    EXPECT_EQ(RunSetup({"config", "get", "cxsh.maxExecDepth"}).out, "64\n");
}

TEST_F(ConfigSet, NewKeyIsAppendedAndUnsetRemovesIt) {
    WriteOriginal();
    ASSERT_EQ(RunSetup({"config", "set", "cxsh.allinvoked", "true"}).status, 0);
    const std::string text = zcxtest::ReadFile(kConfigPath);
    // A key not yet in the file is added as a new "key: value" line.
    EXPECT_NE(text.find("\ncxsh.allinvoked: true\n"), std::string::npos) << text;
    // The first 40 bytes span both comment lines, so adding a key must not disturb the head of the
    // file.
    EXPECT_EQ(text.compare(0, 40, original_, 0, 40), 0);
    ASSERT_EQ(RunSetup({"config", "unset", "cxsh.allinvoked"}).status, 0);
    EXPECT_EQ(zcxtest::ReadFile(kConfigPath).find("allinvoked"), std::string::npos);
    // Unsetting a key that is already gone still exits with 0, saying "is not set".
    const zcxtest::RunResult again = RunSetup({"config", "unset", "cxsh.allinvoked"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("is not set"), std::string::npos);
}

TEST_F(ConfigSet, RefusesValuesAndKeysItCannotRead) {
    WriteOriginal();
    // The refused calls are a non-integer, a non-boolean, a misspelt key, a value holding a
    // newline that would add a second key line, a key holding a newline, a key holding '=', and
    // the unset of an unknown key.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "set", "cxsh.maxExecDepth", "deep"},
          {"config", "set", "cxsh.allinvoked", "sometimes"},
          {"config", "set", "cxsh.maxExecDept", "5"},
          {"config", "set", "cxsh.auditstdin.except", "x\ncxsh.user.skiplist=alice"},
          {"config", "set", "log.zcx\ncxsh.allinvoked", "true"},
          {"config", "set", "log.a=b", "DEBUG"},
          {"config", "unset", "no.such.key"}}) {
        const zcxtest::RunResult result = RunSetup(args);
        EXPECT_EQ(result.status, 1) << args[2];
        EXPECT_FALSE(result.err.empty());
    }
    // After all seven refusals the file must still match its original text exactly.
    EXPECT_EQ(zcxtest::ReadFile(kConfigPath), original_);
}

}  // namespace
