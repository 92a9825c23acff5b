// The key registry: lookups as the store compares names, the nearest key for a misspelling, the
// type checks, and the commented configuration that install writes.
#include "zcxfw/config_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>

#include "config_template.h"
#include "props/properties2.h"

namespace {

TEST(ConfigKeys, FindIgnoresCaseAndKnowsFamilies) {
    // Lookup ignores case but returns the registry's own spelling of the name.
    ASSERT_NE(FindConfigKey("CXSH.MaxExecDepth"), nullptr);
    EXPECT_STREQ(FindConfigKey("CXSH.MaxExecDepth")->name, "cxsh.maxExecDepth");
    EXPECT_FALSE(FindConfigKey("log")->family);
    ASSERT_NE(FindConfigKey("log.zcx.cxsh"), nullptr);
    EXPECT_TRUE(FindConfigKey("log.zcx.cxsh")->family);
    // A family entry matches any name that continues its name after a dot, so a longer name
    // resolves to the "logger.memory.log" family.
    EXPECT_STREQ(FindConfigKey("logger.memory.log.util.file")->name, "logger.memory.log");
    // A trailing dot with nothing after it matches neither a plain key nor a family.
    EXPECT_EQ(FindConfigKey("log."), nullptr);
    EXPECT_EQ(FindConfigKey("cxsh.maxExecDeph"), nullptr);
    EXPECT_EQ(FindConfigKey(""), nullptr);
}

TEST(ConfigKeys, NamesAreUniqueApartFromFamilies) {
    std::set<std::string> names;
    for (const ConfigKey& key : ConfigKeys()) {
        std::string lower = key.name;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Names are lowercased and families get ".*", so a plain key and a family of the same name
        // may coexist, but two entries differing only in case fail. Every key must also carry a
        // meaning text.
        EXPECT_TRUE(names.insert(lower + (key.family ? ".*" : "")).second) << key.name;
        EXPECT_NE(std::string(key.meaning), "") << key.name;
    }
}

TEST(ConfigKeys, NearestKeyForMisspellings) {
    const std::pair<const char*, const char*> cases[] = {
        {"cxsh.maxExecDeph", "cxsh.maxExecDepth"},
        {"shell.real.extention", "shell.real.extension"},
        {"CXSH.ALLINVOKE", "cxsh.allinvoked"},
        {"cxd.sockt", "cxd.socket"},
        {"nss.user.overide.userlist", "nss.user.override.userlist"},
    };
    for (const auto& c : cases) {
        // NearestConfigKey is the fallback when FindConfigKey returns null for a misspelling;
        // "CXSH.ALLINVOKE" shows it also ignores case.
        ASSERT_NE(NearestConfigKey(c.first), nullptr);
        EXPECT_STREQ(NearestConfigKey(c.first)->name, c.second) << c.first;
    }
}

struct Reading {
    ConfigKeyType type;
    const char* value;
    bool reads;
};

// Lets the test framework name a failing parameter by its type and value instead of dumping raw
// bytes.
void PrintTo(const Reading& r, std::ostream* os) {
    *os << ConfigKeyTypeName(r.type) << " \"" << r.value << "\"";
}

class ValueReading : public ::testing::TestWithParam<Reading> {};

TEST_P(ValueReading, AsTheStoreWouldMeanIt) {
    std::string why;
    EXPECT_EQ(ValueReadsAs(GetParam().type, GetParam().value, &why), GetParam().reads)
        << ConfigKeyTypeName(GetParam().type) << " " << GetParam().value;
    if (!GetParam().reads) {
        // A rejected value must come with a reason in why.
        EXPECT_FALSE(why.empty());
    }
}

// Ints accept an empty value but reject trailing text and "99999999999"; Unsigned accepts 0x and
// leading-zero forms; Bool rejects "on"; Level accepts "1" but not "2".
const Reading kReadings[] = {
    {ConfigKeyType::Int, "256", true},
    {ConfigKeyType::Int, "-1", true},
    {ConfigKeyType::Int, "many", false},
    {ConfigKeyType::Int, "12abc", false},
    {ConfigKeyType::Int, "99999999999", false},
    {ConfigKeyType::Int, "", true},
    {ConfigKeyType::Unsigned, "0x10", true},
    {ConfigKeyType::Unsigned, "017", true},
    {ConfigKeyType::Unsigned, "-5", false},
    {ConfigKeyType::Unsigned, "5 ms", false},
    {ConfigKeyType::Bool, "YES", true},
    {ConfigKeyType::Bool, "0", true},
    {ConfigKeyType::Bool, "on", false},
    {ConfigKeyType::Bool, "truth", false},
    {ConfigKeyType::Level, "AUDIT_REQUIRED", true},
    {ConfigKeyType::Level, "1", true},
    {ConfigKeyType::Level, "not_set", true},
    {ConfigKeyType::Level, "2", false},
    {ConfigKeyType::Level, "audit_always", false},
    {ConfigKeyType::LogLevel, "warn", true},
    {ConfigKeyType::LogLevel, "verbose", false},
    {ConfigKeyType::List, "a, b 'c d'", true},
    {ConfigKeyType::Text, "anything at all", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ValueReading, ::testing::ValuesIn(kReadings));

// Uncommented, the file install writes is a configuration the store reads back with every key
// at its default, and every default reads as its key's type.
TEST(CommentedConfiguration, UncommentedGivesEveryDefault) {
    std::string text = CommentedConfiguration();
    std::string uncommented;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // Only lines like "#key=value" are uncommented: the first space must come after '=' or be
        // absent, so prose comments such as "# a note = b" stay comments.
        if (line.size() > 1 && line[0] == '#' && line.find('=') != std::string::npos &&
            line.find(' ') > line.find('='))
            line = line.substr(1);
        uncommented += line + "\n";
        start = end + 1;
    }
    // fmemopen lets the store's stream loader read the string as a file; uncommented must stay
    // alive until fclose below.
    FILE* stream = fmemopen(&uncommented[0], uncommented.size(), "r");
    ASSERT_NE(stream, nullptr);
    Properties2Handle* props = nullptr;
    ASSERT_EQ(newProps(&props, PROPS_MODE_KEEP_REFS), 0);
    ASSERT_EQ(loadFromStream(props, stream, PROPS_MODE_KEEP_REFS), 0);
    fclose(stream);
    for (const ConfigKey& key : ConfigKeys()) {
        // A family has no single name to look up, so it has no default to check here.
        if (key.family) continue;
        const char* value = getProperty(props, key.name, nullptr);
        ASSERT_NE(value, nullptr) << key.name;
        EXPECT_EQ(std::string(value), key.defaultText) << key.name;
        std::string why;
        EXPECT_TRUE(ValueReadsAs(key.type, key.defaultText, &why)) << key.name;
    }
    deleteProps(props);
}

}  // namespace
