// Typed queries: numbers, booleans, time spans, strings and bad handles.
#include "props_test_util.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// One getTime row: the value text (null leaves the key out), the unit for a bare number and for
// the default, the default count in that unit, the expected seconds and the expected status.
struct TimeCase {
    const char* value;  // null: key absent
    char unit;
    long count;
    long expected;
    int status;
};

class TimeTable : public ::testing::TestWithParam<TimeCase> {
protected:
    TempDir dir;
};

// status starts at 1 so the rows show getTime writing 0 on success, not just leaving the variable
// alone.
TEST_P(TimeTable, Seconds) {
    const TimeCase& c = GetParam();
    // An absent key still gets a non-empty file through an unrelated key.
    std::string text = c.value ? std::string("t=") + c.value + "\n" : std::string("other=1\n");
    HandlePtr h = loadText(text, PROPS_MODE_EXPAND, dir.siteDir());
    int status = 1;
    EXPECT_EQ(c.expected, getTime(h.get(), "t", c.unit, c.count, &status)) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(c.status, status);
}

// A suffix in the value wins over the unit argument: "5m" is 300 and "3s" with 'y' is 3, while a
// bare "5" with 'm' is 5×60=300. A value of exactly -1, with or without a unit, passes through
// unscaled as -1. Other negatives give the default with status -22. An unknown suffix gives the
// default with status 0. Text without digits and an empty value fall back to the default ("abc"
// gives 2h=7200, "" gives 2m=120). Units seen here: w=604800, M=2628000, y=31536000. An unknown
// unit argument gives 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, TimeTable,
    ::testing::Values(TimeCase{"5m", 's', 7, 300, 0}, TimeCase{"5", 'm', 7, 300, 0}, TimeCase{"-1h", 's', 7, -1, 0},
                      TimeCase{"-1", 'm', 7, -1, 0}, TimeCase{"-5", 's', 7, 7, -22}, TimeCase{"5x", 's', 7, 7, 0},
                      TimeCase{"abc", 'h', 2, 7200, 0}, TimeCase{"", 'm', 2, 120, 0}, TimeCase{nullptr, 'd', 1, 86400, 0},
                      TimeCase{"2w", 's', 0, 1209600, 0}, TimeCase{"1M", 's', 0, 2628000, 0},
                      TimeCase{"1y", 's', 0, 31536000, 0}, TimeCase{"0h", 's', 9, 0, 0}, TimeCase{"3s", 'y', 1, 3, 0},
                      TimeCase{"10", 'q', 5, 0, 0}, TimeCase{nullptr, 'q', 5, 0, 0},
                      // beyond 32 bits the span is clamped instead of wrapping round to a negative
                      TimeCase{"100y", 's', 0, INT32_MAX, 0}, TimeCase{"99999999999999999999", 's', 0, INT32_MAX, 0},
                      TimeCase{nullptr, 'y', 1000, INT32_MAX, 0}));

struct BoolCase {
    const char* value;
    bool def;
    bool expected;
};

class BoolTable : public ::testing::TestWithParam<BoolCase> {
protected:
    TempDir dir;
};

// Only the answer is checked; no status pointer is passed.
TEST_P(BoolTable, Answer) {
    const BoolCase& c = GetParam();
    std::string text = c.value ? std::string("b=") + c.value + "\n" : std::string("other=1\n");
    HandlePtr h = loadText(text, PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_EQ(c.expected, getBool(h.get(), "b", c.def, nullptr)) << (c.value ? c.value : "(absent)");
}

// Recognised words ignore case: YES, true, True and 1 are true; no, FALSE and 0 are false.
// Anything else, including "on", "off", "" and "yes please", returns the caller's default.
INSTANTIATE_TEST_SUITE_P(
    Forms, BoolTable,
    ::testing::Values(BoolCase{"YES", false, true}, BoolCase{"true", false, true}, BoolCase{"True", false, true},
                      BoolCase{"1", false, true}, BoolCase{"no", true, false}, BoolCase{"FALSE", true, false},
                      BoolCase{"0", true, false}, BoolCase{"on", false, false}, BoolCase{"on", true, true},
                      BoolCase{"off", true, true}, BoolCase{"", true, true}, BoolCase{"", false, false},
                      BoolCase{"yes please", false, false}, BoolCase{nullptr, true, true}));

struct IntCase {
    const char* value;
    int expectedInt;
    unsigned expectedUInt;
};

class IntTable : public ::testing::TestWithParam<IntCase> {
protected:
    TempDir dir;
};

// The defaults -99 and 99u differ from every parsed row, so a row that falls back to the default
// shows it.
TEST_P(IntTable, SignedAndUnsigned) {
    const IntCase& c = GetParam();
    std::string text = c.value ? std::string("n=") + c.value + "\n" : std::string("other=1\n");
    HandlePtr h = loadText(text, PROPS_MODE_EXPAND, dir.siteDir());
    EXPECT_EQ(c.expectedInt, getInt(h.get(), "n", -99, nullptr)) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(c.expectedUInt, getUInt(h.get(), "n", 99u, nullptr)) << (c.value ? c.value : "(absent)");
}

// getInt reads decimal only, so "0x1F" stops at 'x' (0) and "010" is 10, while getUInt takes base
// prefixes (31 and 8). Trailing junk is ignored. Text without digits gives 0, not the default.
// Only empty or absent values give the default. Out-of-range values saturate, and every negative
// gives UINT_MAX from getUInt.
INSTANTIATE_TEST_SUITE_P(
    Forms, IntTable,
    ::testing::Values(IntCase{"42", 42, 42u}, IntCase{"-7", -7, UINT_MAX}, IntCase{"12abc", 12, 12u},
                      IntCase{"abc", 0, 0u}, IntCase{"", -99, 99u}, IntCase{nullptr, -99, 99u},
                      IntCase{"0x1F", 0, 31u}, IntCase{"010", 10, 8u}, IntCase{"99999999999", INT_MAX, UINT_MAX},
                      IntCase{"-99999999999", INT_MIN, UINT_MAX}));

// Returned strings are cached per handle, so the same pointer comes back for "S", since names
// ignore case.
TEST(Queries, StringsComeFromTheCacheAndEmptyValueIsNotTheDefault) {
    TempDir dir;
    HandlePtr h = loadText("s=text\nempty=\n", PROPS_MODE_EXPAND, dir.siteDir());
    const char* first = getProperty(h.get(), "s", nullptr);
    EXPECT_EQ(first, getProperty(h.get(), "S", nullptr));
    // An empty value is still a value; only a missing key gets the default.
    EXPECT_STREQ("", getPropertyWithDefault(h.get(), "empty", "def", nullptr));
    EXPECT_STREQ("def", getPropertyWithDefault(h.get(), "missing", "def", nullptr));
    EXPECT_EQ(nullptr, getProperty(h.get(), "missing", nullptr));
    // first is not touched after its release; the next query must rebuild the string.
    releaseCached(h.get(), first);
    EXPECT_STREQ("text", getProperty(h.get(), "s", nullptr));
}

// On a null handle every query returns its default and reports -22, except getTime, which answers
// -1, and getValueList, which gives null even when a default text is passed.
TEST(Queries, BadHandleOrNameAnswersDefaults) {
    int status = 0;
    EXPECT_STREQ("d", getPropertyWithDefault(nullptr, "k", "d", &status));
    EXPECT_EQ(-22, status);
    status = 0;
    EXPECT_EQ(5, getInt(nullptr, "k", 5, &status));
    EXPECT_EQ(-22, status);
    EXPECT_EQ(6u, getUInt(nullptr, "k", 6u, nullptr));
    EXPECT_TRUE(getBool(nullptr, "k", true, nullptr));
    status = 0;
    EXPECT_EQ(-1, getTime(nullptr, "k", 's', 30, &status));
    EXPECT_EQ(-22, status);
    EXPECT_EQ(nullptr, getValueList(nullptr, "k", "a,b", nullptr));
    EXPECT_EQ(0, size(nullptr));
    EXPECT_FALSE(isLoaded(nullptr));
    // Loading into a null handle reports -5, not -22.
    EXPECT_EQ(-5, loadFromFile(nullptr, "/etc/hostname", 1));

    // a pointer that is not a handle is refused by its magic
    alignas(Properties2Handle) unsigned char junk[sizeof(Properties2Handle)] = {};
    // A block the size of a handle that newProps never created is refused the same way as null.
    auto* fake = reinterpret_cast<Properties2Handle*>(junk);
    EXPECT_EQ(nullptr, propsOps(fake));
    status = 0;
    EXPECT_EQ(3, getInt(fake, "k", 3, &status));
    EXPECT_EQ(-22, status);

    TempDir dir;
    HandlePtr h = loadText("k=1\n", PROPS_MODE_EXPAND, dir.siteDir());
    status = 0;
    // A valid handle with a null name still answers the default and reports -22.
    EXPECT_EQ(8, getInt(h.get(), nullptr, 8, &status));
    EXPECT_EQ(-22, status);
}

// The operation table works on the same store and cache as the free functions: the same list
// pointer comes back, and setProperty through it raises size from 2 to 3.
TEST(Queries, OperationTableReachesTheSameStore) {
    TempDir dir;
    HandlePtr h = loadText("n=12\nlist=a b\n", PROPS_MODE_EXPAND, dir.siteDir());
    const Properties2Ops* ops = propsOps(h.get());
    ASSERT_NE(nullptr, ops);
    EXPECT_EQ(12, ops->getInt(h.get(), "n", 0, nullptr));
    EXPECT_EQ(getValueList(h.get(), "list", nullptr, nullptr), ops->getValueList(h.get(), "list", nullptr, nullptr));
    EXPECT_EQ(0, ops->setProperty(h.get(), "m", "3"));
    EXPECT_EQ(3, ops->size(h.get()));
    EXPECT_TRUE(ops->isLoaded(h.get()));
}

// loadFromFileAt reports -2 for a missing file or an empty path and -5 for a directory or a FIFO.
// reload replaces the whole store: old keys vanish, and a failed reload leaves it empty.
TEST(Loading, FileStatusesAndReload) {
    TempDir dir;
    std::string path = dir.write("main.conf", "a=1\n");
    Properties2Handle* raw = nullptr;
    // A null level and a null path create the handle without tracing.
    ASSERT_EQ(0, newPropsTraced(&raw, PROPS_MODE_EXPAND, nullptr, nullptr));
    HandlePtr h(raw);
    EXPECT_FALSE(isLoaded(h.get()));
    EXPECT_EQ(-2, loadFromFileAt(h.get(), dir.at("absent.conf").c_str(), 1, dir.siteDir().c_str()));
    EXPECT_EQ(-2, loadFromFileAt(h.get(), "", 1, dir.siteDir().c_str()));
    EXPECT_EQ(-5, loadFromFileAt(h.get(), dir.path.c_str(), 1, dir.siteDir().c_str()));  // a directory
    ASSERT_EQ(0, ::mkfifo(dir.at("fifo").c_str(), 0644));
    EXPECT_EQ(-5, loadFromFileAt(h.get(), dir.at("fifo").c_str(), 1, dir.siteDir().c_str()));
    ASSERT_EQ(0, loadFromFileAt(h.get(), path.c_str(), 1, dir.siteDir().c_str()));
    EXPECT_TRUE(isLoaded(h.get()));
    const char* before = getProperty(h.get(), "a", nullptr);
    EXPECT_STREQ("1", before);

    dir.write("main.conf", "b=2\n");
    int status = 1;
    EXPECT_TRUE(reload(h.get(), path.c_str(), &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(nullptr, getProperty(h.get(), "a", nullptr));
    EXPECT_STREQ("2", getProperty(h.get(), "b", nullptr));
    // The failed reload returns false with -2, and the size check below shows the old entries were
    // dropped.
    EXPECT_FALSE(reload(h.get(), dir.at("absent.conf").c_str(), &status));
    EXPECT_EQ(-2, status);
    EXPECT_EQ(0, size(h.get()));
}

// A null out-pointer gives -5. An empty path gives -2 and leaves the handle pointer null.
TEST(Loading, NewPropsArguments) {
    EXPECT_EQ(-5, newProps(nullptr, 1));
    EXPECT_EQ(-5, newPropsFromFile(nullptr, "/x", 1));
    Properties2Handle* h = nullptr;
    EXPECT_EQ(-2, newPropsFromFile(&h, "", 1));
    EXPECT_EQ(nullptr, h);
}

// dump writes one line per entry. Here that is 2 properties and 4 site variable lines, hence 6
// newlines.
TEST(Dump, OneLinePerEntry) {
    TempDir dir;
    dir.write("kset.site", "S1\n");
    HandlePtr h = loadText("k=v\nbare\n", PROPS_MODE_EXPAND, dir.siteDir());
    char* text = nullptr;
    size_t len = 0;
    FILE* out = ::open_memstream(&text, &len);
    dump(h.get(), out);
    std::fclose(out);
    std::string s(text, len);
    std::free(text);
    EXPECT_NE(std::string::npos, s.find("TYPE: PROPERTIES NAME: k VALUE: v INTERVALUE: v\n"));
    EXPECT_NE(std::string::npos, s.find("TYPE: KSET NAME: SITE VALUE: S1 INTERVALUE: S1\n"));
    // A key written without '=' has a null value, printed as "(null)".
    EXPECT_NE(std::string::npos, s.find("NAME: bare VALUE: (null) INTERVALUE: (null)\n"));
    EXPECT_EQ(6, std::count(s.begin(), s.end(), '\n'));
}

}  // namespace
