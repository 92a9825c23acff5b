// The configuration keys the programs read against their documentation: the manual page
// zandrelcx.conf(5) names every key the code reads, with the default the code passes; the
// README's table and the example configuration agree with the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config_key_scan.h"
#include "doc_key_tables.h"

namespace {

using zcxdoc::DocumentedKey;
using zcxdoc::KeyRead;

// Root of the source tree, taken from the build's ZCX_SOURCE_DIR definition; every path below is
// relative to it.
const std::string kSourceDir = ZCX_SOURCE_DIR;
const char kManualPage[] = "doc/man/zandrelcx.conf.5";
// The daemon's keys are documented in the same page; its sources may not be in the tree yet.
const char kDaemonSection[] = "Audit daemon";
// When this folder is absent, manual entries in kDaemonSection need not be read by any code.
const char kDaemonFolder[] = "cxd";

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sources of every program and library that is installed (the test stand-ins and the
// development daemon are not).
std::vector<zcxdoc::SourceText> InstalledSources() {
    std::vector<zcxdoc::SourceText> sources;
    // Missing folders are skipped; the order of files within a folder is whatever the directory
    // iterator yields, which the standard leaves unspecified.
    for (const char* folder : {"shell", "lib", "include", "setup", "cxd"}) {
        const std::filesystem::path root = std::filesystem::path(kSourceDir) / folder;
        if (!std::filesystem::is_directory(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            // Paths are stored relative to the source root, for example
            // lib/lrpc2/client_context.cpp, the form kKnownDisagreements compares against.
            const std::string relative =
                std::filesystem::relative(entry.path(), kSourceDir).string();
            sources.push_back({relative, ReadText(entry.path().string())});
        }
    }
    return sources;
}

std::vector<DocumentedKey> ManualKeys() {
    return zcxdoc::ParseManualKeys(ReadText(kSourceDir + "/" + kManualPage));
}

// The documented entry for a key read by the code: its own entry, or the family it belongs to
// ("log.NAME" covers "log.zcx.cxsh"; a prefix read as "logger.openlog." is that family).
const DocumentedKey* Documentation(const std::vector<DocumentedKey>& documented,
                                   const std::string& key) {
    // An exact single-key entry wins over any family.
    for (const DocumentedKey& entry : documented) {
        if (!entry.family && entry.key == key) return &entry;
    }
    for (const DocumentedKey& entry : documented) {
        if (!entry.family) continue;
        // A family's prefix is its key up to and including the last dot: "log.NAME" gives "log.",
        // which "log.zcx.cxsh" starts with; the first matching family in page order is returned.
        const std::string prefix = entry.key.substr(0, entry.key.rfind('.') + 1);
        if (key.compare(0, prefix.size(), prefix) == 0) return &entry;
    }
    return nullptr;
}

std::string Where(const KeyRead& read) {
    return read.file + ":" + std::to_string(read.line);
}

// --- the scanner on small sources, so the documentation checks below rest on a sound scan ----

struct ScanCase {
    const char* name;
    const char* source;
    std::vector<std::string> expected;  // "key=default", "key" without a known default
};

class KeyScan : public ::testing::TestWithParam<ScanCase> {};

// Scans one small source named a.cpp and renders each read as key=default or as the bare key, in
// scan order, so the expected lists also check order and duplicates.
TEST_P(KeyScan, FindsTheKeysAndDefaultsTheCodePasses) {
    const ScanCase& c = GetParam();
    std::vector<std::string> found;
    for (const KeyRead& read : zcxdoc::ScanKeyReads({{"a.cpp", c.source}})) {
        found.push_back(read.hasDefault ? read.key + "=" + read.defaultText : read.key);
    }
    EXPECT_EQ(found, c.expected);
}

// A null default shows as key= (d.none=) and a non-constant default as the bare key (d.dir); keys
// in comments, macros and string literals, names passed to functions that are not getters, and
// keys the code sets itself yield nothing.
INSTANTIATE_TEST_SUITE_P(
    Sources, KeyScan,
    ::testing::Values(
        ScanCase{"StoreGetterWithLiteralDefault",
                 "int getInt(Properties2Handle* h, const char* name, int def, int* status);\n"
                 "int f() { return getInt(p, \"a.b\", 20, nullptr) + getInt(p, \"c.d\", -1, &s); }",
                 {"a.b=20", "c.d=-1"}},
        ScanCase{"DefaultAfterTheItemOfAMembershipQuery",
                 "bool isStringInPropertyList(Properties2Handle* h, const char* name,\n"
                 "                            const char* str, const char* def, int* status);\n"
                 "bool g() { return isStringInPropertyList(p, \"x.list\", who.c_str(), "
                 "\"ssh,sudo\", nullptr); }",
                 {"x.list=ssh,sudo"}},
        ScanCase{"WrapperWithKeyParameterAndConstantsOfTheFile",
                 "bool CfgBool(const char* key, bool def);\n"
                 "constexpr bool kOn = true;\nconstexpr char kListDefault[] = \"a b\" \" c\";\n"
                 "void h() { CfgBool(\"x.y\", kOn); CfgBool(\"x.z\", kListDefault); }",
                 {"x.y=true", "x.z=a b c"}},
        ScanCase{"KeyNamedConstantAndFamilyPrefix",
                 "constexpr char kFooKey[] = \"foo.bar\";\n"
                 "const std::string openlogKey = std::string(\"logger.openlog.\") + name;",
                 {"foo.bar", "logger.openlog."}},
        ScanCase{
            "DefaultsThatAreNotConstantsAndNullDefaults",
            "std::string Text(Properties2Handle* props, const char* key, const char* def);\n"
            "void t() { Text(p, \"d.dir\", config.dir.c_str()); Text(p, \"d.none\", nullptr); }",
            {"d.dir", "d.none="}},
        ScanCase{"NamesThatAreNoKeys",
                 "Logger& get(const std::string& name);\nint setProperty(Properties2Handle* h, "
                 "const char* name,"
                 " const char* value);\n"
                 "void n() { get(\"zcx.cxsh\"); setProperty(h, \"a.b\", \"c\"); }\n"
                 "// getInt(p, \"in.comment\", 1, nullptr)\n#define KEY getInt(p, \"in.macro\", 1, "
                 "nullptr)\n"
                 "const char* s = \"getInt(p, \\\"in.string\\\", 1, nullptr)\";",
                 std::vector<std::string>{}},
        ScanCase{"WrappersFoundFromTheirBodies",
                 "const ValueList* getValueList(Properties2Handle* h, const char* name, const "
                 "char* def, int* st);\n"
                 "std::vector<std::string> ReadList(const char* key) { auto l = getValueList(p, "
                 "key, \"\", nullptr); }\n"
                 "bool Has(const char* key, const char* item, const char* fallback) {\n"
                 "    return getValueList(p, key, fallback, nullptr) != nullptr; }\n"
                 "std::string AttributeOf(const Attributes& a, const std::string& key) { return "
                 "a.at(key); }\n"
                 "void r() { ReadList(\"m.regex\"); Has(\"m.list\", \"x\", \"a,b\"); "
                 "AttributeOf(a, \"uid\"); }",
                 {"m.regex=", "m.list=a,b"}},
        ScanCase{"KeysTheCodeSetsItself",
                 "const ValueList* getValueList(Properties2Handle* h, const char* name, const "
                 "char* def, int* st);\n"
                 "void c() { setProperty(store, \"list\", path); getValueList(store, \"list\", "
                 "nullptr, &s); }",
                 std::vector<std::string>{}},
        ScanCase{
            "DeclarationsWithDefaultArguments",
            "unsigned CfgUInt(const char* key, unsigned def, int* status = nullptr);\n"
            "unsigned u() { return CfgUInt(\"f.delay\", 0u) + CfgUInt(\"g.delay\", 0x10, &s); }",
            {"f.delay=0", "g.delay=0x10"}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// --- the documentation against the code ----------------------------------------------------------

class ConfigDocs : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every installed source is scanned again for each test of the fixture.
        reads = zcxdoc::ScanKeyReads(InstalledSources());
        manual = ManualKeys();
        ASSERT_FALSE(manual.empty()) << kManualPage << " has no key entries";
        // A scan that finds little has lost its way in the sources, not found few keys.
        std::set<std::string> keys;
        for (const KeyRead& read : reads) keys.insert(read.key);
        // A scan that misses any of these four keys fails SetUp, and with it every test of the
        // fixture.
        for (const char* known :
             {"log", "cxsh.shell.name", "nss.user.override.userlist", "lrpc.connect.timeout"}) {
            ASSERT_TRUE(keys.count(known)) << "the scan of the sources missed " << known;
        }
    }
    std::vector<KeyRead> reads;
    std::vector<DocumentedKey> manual;
};

TEST_F(ConfigDocs, EveryKeyTheCodeReadsIsInTheManualPage) {
    // Each read is checked on its own, so an undocumented key read in three places fails three
    // times, each time naming its place.
    for (const KeyRead& read : reads) {
        EXPECT_NE(Documentation(manual, read.key), nullptr)
            << read.key << " (read at " << Where(read) << ") is not documented in " << kManualPage;
    }
}

// Readers of a key that pass a default other than the documented one on purpose; the page
// explains each. An entry the code no longer matches fails, so the list cannot go stale.
struct KnownDisagreement {
    const char* key;
    const char* file;
    const char* defaultText;
};
const KnownDisagreement kKnownDisagreements[] = {
    // The audit-level code's client context reads the socket as a whole path.
    {"cxd.socket", "lib/lrpc2/client_context.cpp", "/var/zandrelcx/audit"},
};

TEST_F(ConfigDocs, TheManualPageGivesTheDefaultsTheCodePasses) {
    std::set<const KnownDisagreement*> used;
    for (const KeyRead& read : reads) {
        const DocumentedKey* doc = Documentation(manual, read.key);
        // Undocumented keys are left to the test above; families and reads without a default give
        // nothing to compare.
        if (doc == nullptr || doc->family || !read.hasDefault) continue;
        const KnownDisagreement* known = nullptr;
        for (const KnownDisagreement& k : kKnownDisagreements) {
            // Key, file and default text must all match; a change to any of them makes the read an
            // ordinary one again and leaves the entry unused.
            if (read.key == k.key && read.file == k.file && read.defaultText == k.defaultText)
                known = &k;
        }
        if (known != nullptr) {
            used.insert(known);
            continue;
        }
        // Both checks run, so a missing documented default also reports that the texts differ.
        EXPECT_TRUE(doc->hasDefault) << read.key << ": the code passes a default at " << Where(read)
                                     << " but " << kManualPage << ":" << doc->line << " gives none";
        EXPECT_EQ(doc->defaultText, read.defaultText)
            << "default of " << read.key << " at " << Where(read) << " and in " << kManualPage
            << ":" << doc->line;
    }
    for (const KnownDisagreement& k : kKnownDisagreements) {
        // used holds addresses of kKnownDisagreements entries, so it is checked per entry, not by
        // content.
        EXPECT_TRUE(used.count(&k))
            << k.file << " no longer reads " << k.key << " with the default " << k.defaultText
            << ": remove it from the known disagreements and from the page";
    }
}

TEST_F(ConfigDocs, EveryKeyOfTheManualPageIsReadByTheCode) {
    std::set<std::string> keys;
    for (const KeyRead& read : reads) keys.insert(read.key);
    const bool daemonPresent = std::filesystem::is_directory(kSourceDir + "/" + kDaemonFolder);
    for (const DocumentedKey& doc : manual) {
        if (doc.section == kDaemonSection && !daemonPresent) continue;
        if (doc.family) {
            // "log.NAME" gives the base "log"; the family counts as read if the code reads "log"
            // itself or the prefix "log.".
            const std::string base = doc.key.substr(0, doc.key.rfind('.'));
            EXPECT_TRUE(keys.count(base) || keys.count(base + "."))
                << "the family " << doc.key << " (" << kManualPage << ":" << doc.line
                << ") is read by no code";
        } else {
            EXPECT_TRUE(keys.count(doc.key))
                << doc.key << " (" << kManualPage << ":" << doc.line << ") is read by no code";
        }
    }
}

TEST_F(ConfigDocs, EveryKeyIsDocumentedOnce) {
    std::map<std::string, int> seen;
    for (const DocumentedKey& doc : manual) {
        // seen is updated on every entry, so a third entry of a key reports the line of the
        // second.
        EXPECT_EQ(seen.count(doc.key), 0u) << doc.key << " is documented at lines " << seen[doc.key]
                                           << " and " << doc.line << " of " << kManualPage;
        seen[doc.key] = doc.line;
    }
}

// --- the shorter tables against the manual page
// -----------------------------------------------------

struct Table {
    const char* name;
    const char* path;
    std::vector<DocumentedKey> (*parse)(const std::string&);
    bool holdsEveryKey;  // the table lists every key that has a single name
};

class KeyTable : public ::testing::TestWithParam<Table> {};

TEST_P(KeyTable, AgreesWithTheManualPage) {
    const Table& table = GetParam();
    const std::vector<DocumentedKey> manual = ManualKeys();
    // Each table has its own parser; a table with no rows fails before the per-row checks.
    const std::vector<DocumentedKey> rows = table.parse(ReadText(kSourceDir + "/" + table.path));
    ASSERT_FALSE(rows.empty()) << table.path << " has no key rows";
    std::set<std::string> listed;
    for (const DocumentedKey& row : rows) {
        listed.insert(row.key);
        const DocumentedKey* doc = nullptr;
        // There is no break, so the last manual entry with that key is the one compared.
        for (const DocumentedKey& entry : manual) {
            if (entry.key == row.key) doc = &entry;
        }
        if (doc == nullptr) {
            ADD_FAILURE() << row.key << " (" << table.path << ":" << row.line << ") is not in "
                          << kManualPage;
            continue;
        }
        // Compared as text: the row must give exactly the manual's default.
        EXPECT_EQ(row.defaultText, doc->defaultText)
            << "default of " << row.key << " in " << table.path << ":" << row.line << " and "
            << kManualPage << ":" << doc->line;
    }
    // The README only has to agree on the keys it lists; the other tables must also list every
    // single-name key that has a documented default.
    if (!table.holdsEveryKey) return;
    for (const DocumentedKey& doc : manual) {
        EXPECT_TRUE(doc.family || !doc.hasDefault || listed.count(doc.key))
            << doc.key << " (" << kManualPage << ":" << doc.line << ") is missing from "
            << table.path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, KeyTable,
    ::testing::Values(Table{"Readme", "README.md", zcxdoc::ParseReadmeKeys, false},
                      Table{"ExampleConfiguration", "doc/zandrelcx.conf.example",
                            zcxdoc::ParseExampleKeys, true},
                      Table{"KeyRegistryOfTheSetupTool", "lib/zcxfw/config_keys.cpp",
                            zcxdoc::ParseRegistryKeys, true}),
    [](const ::testing::TestParamInfo<Table>& info) { return std::string(info.param.name); });

}  // namespace
