// Site variables from "kset." files and the debug trace file.
#include "props_test_util.h"

#include <regex>

namespace {

// One table row: the text written to the file (null means no file is created), whether the text is
// read as a zone, and the string readSiteVariableFile must return.
struct SiteCase {
    const char* content;  // null: no file
    // Per the table, zone reading takes the CN= part of a comma-separated text wherever it stands,
    // and keeps plain text whole; without it "CN=a,b" comes back verbatim.
    bool zone;
    const char* expected;
};

class SiteFiles : public ::testing::TestWithParam<SiteCase> {
protected:
    TempDir dir;
};

// The path is built before anything is written, so a null content row reads a file that does not
// exist.
TEST_P(SiteFiles, Value) {
    const SiteCase& c = GetParam();
    std::string path = dir.at("kset.x");
    if (c.content) dir.write("kset.x", c.content);
    EXPECT_EQ(c.expected, readSiteVariableFile(path, c.zone)) << (c.content ? c.content : "(no file)");
}

// Traced rows: "  host1  \n" is trimmed to "host1", a missing final newline is accepted, and an
// empty file gives "" rather than "<unknown>". A second line, even an empty one as in "a\n\n",
// gives "<unknown>", and so does a tab, a carriage return or a DEL byte.
INSTANTIATE_TEST_SUITE_P(
    Forms, SiteFiles,
    ::testing::Values(SiteCase{"host1\n", false, "host1"}, SiteCase{"  host1  \n", false, "host1"},
                      SiteCase{"host1", false, "host1"}, SiteCase{"", false, ""},
                      SiteCase{"a\nb\n", false, "<unknown>"}, SiteCase{"a\n\n", false, "<unknown>"},
                      SiteCase{"a\tb\n", false, "<unknown>"}, SiteCase{"a\rb", false, "<unknown>"},
                      SiteCase{"a\x7f", false, "<unknown>"}, SiteCase{nullptr, false, "<unknown>"},
                      SiteCase{"CN=zone1,OU=x,DC=y\n", true, "zone1"}, SiteCase{"zone2\n", true, "zone2"},
                      SiteCase{"CN=z3\n", true, "z3"}, SiteCase{"OU=a,CN=z4,DC=b\n", true, "z4"},
                      SiteCase{"CN=a,b\n", false, "CN=a,b"}));

// Only regular files are read. The FIFO row would hang if the reader waited for a writer to open
// the other end.
TEST(SiteVariables, DirectoryAndFifoGiveUnknown) {
    TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.at("kset.d").c_str(), 0755));
    ASSERT_EQ(0, ::mkfifo(dir.at("kset.f").c_str(), 0644));
    EXPECT_EQ("<unknown>", readSiteVariableFile(dir.at("kset.d"), false));
    EXPECT_EQ("<unknown>", readSiteVariableFile(dir.at("kset.f"), false));
}

// Site variables come from the kset files in the directory given to the load. The expansion below
// reads SITE, ZONE and DOMAIN from them even though SITE and DOMAIN are also set in the
// environment.
TEST(SiteVariables, DefinedAtEveryLoadAndUsedFirstInExpansion) {
    TempDir dir;
    dir.write("kset.host", "joined-host\n");
    dir.write("kset.site", "site-a\n");
    // Read as a zone, this text yields "zone9".
    dir.write("kset.zonename", "CN=zone9,DC=example\n");
    ::setenv("SITE", "from-env", 1);
    ::setenv("DOMAIN", "env-domain", 1);
    HandlePtr h = loadText("where=$SITE/$ZONE/$DOMAIN\n", PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_STREQ("joined-host", getProperty(h.get(), "JOINNAME", nullptr));
    // No kset file for DOMAIN exists in the directory, so it reads as "<unknown>" and not as the
    // environment's "env-domain".
    EXPECT_STREQ("<unknown>", getProperty(h.get(), "DOMAIN", nullptr));
    // "<unknown>" is a value too, so it wins over the environment
    EXPECT_STREQ("site-a/zone9/<unknown>", getProperty(h.get(), "where", nullptr));
    // The only property is "where"; JOINNAME, SITE, ZONE and DOMAIN do not count toward size.
    EXPECT_EQ(1, size(h.get()));  // site variables are not properties
}

TEST(Trace, RecordsHaveTheirFormatAndFileIsPrivate) {
    TempDir dir;
    Properties2Handle* raw = nullptr;
    // The level is passed as the text "6". The %d in the path pattern is replaced by the process
    // id, as the name built below expects.
    ASSERT_EQ(0, newPropsTraced(&raw, PROPS_MODE_EXPAND, "6", dir.at("cproperties.log.%d").c_str()));
    HandlePtr h(raw);
    // "t=-5" must raise the negative-time warning. "l=a b" gives a list to query twice.
    std::string text = "t=-5\nl=a b\n";
    FILE* f = ::fmemopen(text.data(), text.size(), "r");
    ASSERT_EQ(0, loadFromStreamAt(h.get(), f, PROPS_MODE_EXPAND, dir.siteDir().c_str()));
    std::fclose(f);
    // The negative value is ignored and the default count of 30 seconds comes back.
    EXPECT_EQ(30, getTime(h.get(), "t", 's', 30, nullptr));
    getValueList(h.get(), "l", nullptr, nullptr);
    // The second query finds the list in the cache and writes the "l has cached value" record.
    getValueList(h.get(), "l", nullptr, nullptr);
    // With a null stream the entry lines, such as the TYPE: PROPERTIES line checked below, are
    // expected in the trace.
    dump(h.get(), nullptr);

    std::string name = "cproperties.log." + std::to_string(::getpid());
    struct stat st;
    ASSERT_EQ(0, ::stat(dir.at(name).c_str(), &st));
    // Only the permission bits are compared: read and write for the owner, nothing for anyone
    // else.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string trace = dir.read(name);
    // A warning record is the level name, a word-character name, a number in parentheses and then
    // the message with its double space before "Using default".
    EXPECT_TRUE(std::regex_search(trace, std::regex("(^|\n)WARNING : \\w+ \\(\\d+\\) : Negative time specification in "
                                                    "property file for t is ignored\\.  Using default\\.\n")))
        << trace;
    EXPECT_NE(std::string::npos, trace.find("LOCK    : EntriesLock (")) << trace;
    EXPECT_NE(std::string::npos, trace.find("l has cached value. Use it.\n"));
    EXPECT_NE(std::string::npos, trace.find("loadFromStream is OK\n"));
    EXPECT_NE(std::string::npos, trace.find(") :  Enter arg: t 30s\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find(") :  Return: 30\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find("TYPE: PROPERTIES NAME: l VALUE: a b INTERVALUE: a b\n"));
    // Every line must be a full record: one of seven level names padded to seven characters, " :
    // ", a name that may contain "~", a number in parentheses and " : ". A message that spilled
    // over a newline would fail this.
    std::regex record("^(NONE   |ERROR  |WARNING|INFO   |DEBUG  |TRACE  |LOCK   ) : [~\\w]+ \\(\\d+\\) : ");
    std::istringstream lines(trace);
    std::string line;
    int records = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_search(line, record)) << line;
        ++records;
    }
    // Requiring more than 10 records keeps the loop from passing on a nearly empty file.
    EXPECT_GT(records, 10);
}

// Level "2" keeps warnings but drops DEBUG and LOCK records. A null level turns tracing off so
// that no file appears at all.
TEST(Trace, LevelFiltersRecordsAndUnsetVariableMeansOff) {
    TempDir dir;
    Properties2Handle* raw = nullptr;
    ASSERT_EQ(0, newPropsTraced(&raw, PROPS_MODE_EXPAND, "2", dir.at("lvl.%d").c_str()));
    HandlePtr h(raw);
    // "5x" has an unknown unit suffix. "u=-9" is loaded but never queried.
    std::string text = "t=5x\nu=-9\n";
    FILE* f = ::fmemopen(text.data(), text.size(), "r");
    ASSERT_EQ(0, loadFromStreamAt(h.get(), f, PROPS_MODE_EXPAND, dir.siteDir().c_str()));
    std::fclose(f);
    getTime(h.get(), "t", 's', 1, nullptr);
    std::string trace = dir.read("lvl." + std::to_string(::getpid()));
    EXPECT_NE(std::string::npos, trace.find("Bad unit specification in property file: x\n"));
    EXPECT_EQ(std::string::npos, trace.find("DEBUG"));
    EXPECT_EQ(std::string::npos, trace.find("LOCK"));

    Properties2Handle* quiet = nullptr;
    // The same path pattern with a null level: any record would create "off.<pid>".
    ASSERT_EQ(0, newPropsTraced(&quiet, PROPS_MODE_EXPAND, nullptr, dir.at("off.%d").c_str()));
    HandlePtr q(quiet);
    // The unknown unit 'x' is a case that would be reported if tracing were on.
    getTime(q.get(), "t", 'x', 1, nullptr);
    EXPECT_NE(0, ::access(dir.at("off." + std::to_string(::getpid())).c_str(), F_OK));
}

}  // namespace
