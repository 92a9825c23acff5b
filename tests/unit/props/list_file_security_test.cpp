// "file:" list files: format, the security checks with their statuses and traces, and fallbacks.
#include "props_test_util.h"

#include <sys/types.h>

namespace {

using Items = std::vector<std::string>;

class ListFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests chown files to root and to other uids, and only root may do that, so the whole
        // suite is skipped for other users.
        if (::geteuid() != 0) GTEST_SKIP() << "ownership checks need root";
    }

    // A handle tracing at DEBUG into the temp dir, loaded from text.
    HandlePtr load(const std::string& text) {
        Properties2Handle* h = nullptr;
        // trace() below reads "trace.<pid>", so these tests rely on the %d in this pattern being
        // filled with the process id.
        EXPECT_EQ(0, newPropsTraced(&h, PROPS_MODE_EXPAND, "4", dir.at("trace.%d").c_str()));
        // fmemopen reads the string's buffer in place, without a copy, opened for reading only;
        // text outlives the stream because f is closed before return.
        FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        EXPECT_EQ(0, loadFromStreamAt(h, f, PROPS_MODE_EXPAND, dir.siteDir().c_str()));
        std::fclose(f);
        return HandlePtr(h);
    }
    std::string trace() const { return dir.read("trace." + std::to_string(::getpid())); }

    // A safe list file: owned by root, mode 0644, one link.
    std::string listFile(const std::string& name, const std::string& content = "alpha\nbeta\n") {
        std::string p = dir.write(name, content, 0644);
        // Owner and group are set to root explicitly. Calling listFile again with the same name
        // rewrites the content and reapplies both mode and owner, which ReadOncePerLoad relies on.
        EXPECT_EQ(0, ::chown(p.c_str(), 0, 0));
        return p;
    }

    TempDir dir;
};

// One way to spoil a list file. make gets the path of a freshly made safe file and returns the
// path to configure, which may be a different file (a link, a directory, a missing name).
struct Unsafe {
    const char* what;
    int status;
    const char* traceText;  // part of the trace expected
    std::string (*make)(ListFiles* t, const std::string& safe);
};

class UnsafeListFiles : public ListFiles, public ::testing::WithParamInterface<Unsafe> {
public:
    std::string safe(const std::string& name) { return listFile(name); }
};

TEST_P(UnsafeListFiles, RefusedWithStatusTraceAndDefaultList) {
    const Unsafe& u = GetParam();
    // The safe file is made first, so every make function only has to spoil it; checks that pass
    // for the safe file must therefore fail only because of that one change.
    std::string path = u.make(this, listFile("users.lst"));
    HandlePtr h = load("users=file:" + path + "\n");
    int status = 0;
    // The default list "fallback1 fallback2" is expected as the answer whenever the file is
    // refused, together with a status that is not zero.
    const ValueList* list = getValueList(h.get(), "users", "fallback1 fallback2", &status);
    EXPECT_EQ(u.status, status) << u.what;
    EXPECT_EQ((Items{"fallback1", "fallback2"}), itemsOf(list)) << u.what;
    std::string expected = std::string(u.traceText);
    size_t at = expected.find("%p");
    // Only the first %p is replaced; with path "/tmp/x/users.lst" the text "Config file does not
    // exist: %p" becomes "Config file does not exist: /tmp/x/users.lst".
    if (at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_NE(std::string::npos, trace().find(expected)) << u.what << "\n" << trace();
    // Every refusal must happen before the file is opened: no "Opening config file" trace may name
    // the path.
    EXPECT_EQ(std::string::npos, trace().find("Opening config file: " + path)) << u.what;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, UnsafeListFiles,
    ::testing::Values(
        Unsafe{"owner uid 500", -125,
               "Config file [%p]is not owned by root. Skip reading config file for property users. Please change its "
               "owner to root to enhance security.\n",
               [](ListFiles*, const std::string& p) {
                   // Together with owner uid 5 below and OwnerBelowFiveIsAccepted (uid 3
                   // accepted), these cases place the limit above 3 and no higher than 5.
                   EXPECT_EQ(0, ::chown(p.c_str(), 500, 0));
                   return p;
               }},
        Unsafe{"owner uid 5", -125, "is not owned by root",
               [](ListFiles*, const std::string& p) {
                   EXPECT_EQ(0, ::chown(p.c_str(), 5, 0));
                   return p;
               }},
        Unsafe{"world writable", -125,
               "Config file [%p] is world writable. Skip reading config file for property users. Please ensure the "
               "file is not world writable to enhance security.\n",
               [](ListFiles*, const std::string& p) {
                   // 0646 differs from the safe 0644 only in the write bit for others.
                   EXPECT_EQ(0, ::chmod(p.c_str(), 0646));
                   return p;
               }},
        Unsafe{"symbolic link", -125,
               "Config file [%p] is symlink. Skip reading config file for property users. Please ensure the file is "
               "not symlink\n",
               [](ListFiles*, const std::string& p) {
                   std::string link = p + ".link";
                   // The link points to the safe file, so it is refused for being a link alone;
                   // the trace names the link path because that is what is configured.
                   EXPECT_EQ(0, ::symlink(p.c_str(), link.c_str()));
                   return link;
               }},
        Unsafe{"two hard links", -125,
               "Config file [%p] has more than one hardlinks. Skip reading config file for property users. Please "
               "ensure the file has only one hardlink\n",
               [](ListFiles*, const std::string& p) {
                   // The second name gives the configured file itself a link count of 2, and its
                   // content and owner stay safe.
                   EXPECT_EQ(0, ::link(p.c_str(), (p + ".second").c_str()));
                   return p;
               }},
        Unsafe{"missing file", -2, "Config file does not exist: %p",
               [](ListFiles*, const std::string& p) { return p + ".absent"; }},
        Unsafe{"directory", -5, "due to unknown error. Skip reading config file for property users.\n",
               [](ListFiles*, const std::string& p) {
                   // A directory and a fifo are not refused by a specific check; both expect the
                   // same generic status and the "unknown error" trace.
                   std::string d = p + ".d";
                   EXPECT_EQ(0, ::mkdir(d.c_str(), 0755));
                   return d;
               }},
        Unsafe{"fifo", -5, "due to unknown error",
               [](ListFiles*, const std::string& p) {
                   std::string f = p + ".fifo";
                   EXPECT_EQ(0, ::mkfifo(f.c_str(), 0644));
                   return f;
               }}));

TEST_F(ListFiles, OwnerBelowFiveIsAccepted) {
    std::string path = listFile("users.lst");
    // The group is 500 and the file is still accepted, so only the owner uid is checked here.
    ASSERT_EQ(0, ::chown(path.c_str(), 3, 500));
    HandlePtr h = load("users=file:" + path + "\n");
    // The status is preset to 1, so the test can see that a successful call writes 0.
    int status = 1;
    EXPECT_EQ((Items{"alpha", "beta"}), itemsOf(getValueList(h.get(), "users", "fallback", &status)));
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, trace().find("Opening config file: " + path));
}

TEST_F(ListFiles, FormatOfListFiles) {
    // Expected: '#' and '!' lines are comments even when indented; blank lines are skipped;
    // commas, spaces and tabs all separate items; quotes are dropped without grouping ("'quoted
    // item'" gives two items); a trailing comma adds no empty item.
    std::string path = listFile("format.lst",
                               "# comment\n! also a comment\n\n   spaced   \na,b c\t d\n'quoted item'\n \"x,y\" \n"
                               "  # indented comment\ntrailing,\n");
    HandlePtr h = load("l=file:" + path + "\n");
    EXPECT_EQ((Items{"spaced", "a", "b", "c", "d", "quoted", "item", "x", "y", "trailing"}),
              itemsOf(getValueList(h.get(), "l", nullptr, nullptr)));
}

TEST_F(ListFiles, ReadOncePerLoad) {
    std::string path = listFile("once.lst", "first\n");
    std::string conf = "l=file:" + path + "\n";
    HandlePtr h = load(conf);
    const ValueList* list = getValueList(h.get(), "l", nullptr, nullptr);
    EXPECT_EQ((Items{"first"}), itemsOf(list));
    // The same file now holds "second". The handle must keep returning the list object it already
    // built, with the old items, so the file is read once per load.
    listFile("once.lst", "second\n");
    EXPECT_EQ(list, getValueList(h.get(), "l", nullptr, nullptr));
    EXPECT_TRUE(isStringInPropertyList(h.get(), "l", "first", nullptr, nullptr));
    EXPECT_FALSE(isStringInPropertyList(h.get(), "l", "second", nullptr, nullptr));

    // Loading again into the same handle reads the file anew, and only then does "second" appear.
    FILE* f = ::fmemopen(conf.data(), conf.size(), "r");
    ASSERT_EQ(0, loadFromStreamAt(h.get(), f, PROPS_MODE_EXPAND, dir.siteDir().c_str()));
    std::fclose(f);
    EXPECT_EQ((Items{"second"}), itemsOf(getValueList(h.get(), "l", nullptr, nullptr)));
}

TEST_F(ListFiles, DefaultListFileIsUsedWhenTheNameIsUndefined) {
    std::string path = listFile("default.lst", "d1 d2\n");
    HandlePtr h = load("other=1\n");
    int status = 1;
    // "user.ignore" is undefined, so the default is used, and a default written as "file:" plus a
    // path is read as a list file.
    EXPECT_TRUE(isStringInPropertyList(h.get(), "user.ignore", "d2", ("file:" + path).c_str(), &status));
    EXPECT_EQ(0, status);
}

// A failing list whose default is itself a failing list file: one fallback, then no list.
TEST_F(ListFiles, FailingDefaultListFileEndsTheFallback) {
    std::string bad = listFile("bad.lst");
    // Owner uid 500 makes the file refused, just as in the unsafe cases.
    ASSERT_EQ(0, ::chown(bad.c_str(), 500, 500));
    std::string missingDefault = "file:" + dir.at("absent.lst");
    struct Case {
        std::string conf;
        std::string def;
        int status;
    } cases[] = {
        {"other=1\n", "file:" + bad, -125},            // undefined name, unsafe default
        {"l=file:" + bad + "\n", "file:" + bad, -125},  // the value and its default are the same file
        {"l=file:" + bad + "\n", missingDefault, -2},   // the default fails differently
        {"other=1\n", missingDefault, -2},
    };
    for (const Case& c : cases) {
        HandlePtr h = load(c.conf);
        int status = 0;
        // A failing default gives no list at all (null), not an empty list.
        EXPECT_EQ(nullptr, getValueList(h.get(), "l", c.def.c_str(), &status)) << c.conf << c.def;
        EXPECT_EQ(c.status, status) << c.conf << c.def;
        status = 0;
        // "l2" is undefined in every case, so only the default is consulted, and it must report
        // the same status.
        EXPECT_FALSE(isStringInPropertyList(h.get(), "l2", "alpha", c.def.c_str(), &status));
        EXPECT_EQ(c.status, status) << c.def;
    }
}

TEST_F(ListFiles, SafeDefaultListAfterUnsafeValue) {
    std::string bad = listFile("bad.lst");
    // 0666 sets the write bit for others, which the world-writable check refuses.
    ASSERT_EQ(0, ::chmod(bad.c_str(), 0666));
    std::string good = listFile("good.lst", "g1\n");
    HandlePtr h = load("l=file:" + bad + "\n");
    int status = 0;
    const ValueList* list = getValueList(h.get(), "l", ("file:" + good).c_str(), &status);
    EXPECT_EQ((Items{"g1"}), itemsOf(list));
    // The default file was read successfully, yet the status still reports why the value's file
    // was refused.
    EXPECT_EQ(-125, status);
    // the cached fallback keeps reporting why it is a fallback
    status = 0;
    // The second call has no default of its own and still gets the cached fallback object.
    EXPECT_EQ(list, getValueList(h.get(), "l", nullptr, &status));
    EXPECT_EQ(-125, status);
    status = 0;
    EXPECT_TRUE(isStringInPropertyList(h.get(), "l", "g1", nullptr, &status));
    EXPECT_EQ(-125, status);
}

TEST_F(ListFiles, HugeListFile) {
    std::string content;
    // An item is followed by a comma unless i is a multiple of 3, where a newline follows; for
    // example, "user0\n", "user1,", "user2,", "user3\n", which gives 20000 items over many lines.
    for (int i = 0; i < 20000; ++i) content += "user" + std::to_string(i) + (i % 3 ? "," : "\n");
    content += "\n" + std::string(5000, 'z') + "\n";  // a line beyond the buffer is cut into pieces
    std::string path = listFile("huge.lst", content);
    HandlePtr h = load("l=file:" + path + "\n");
    const ValueList* list = getValueList(h.get(), "l", nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    // The 5000 'z' line gives 5 items: 4 pieces of 1023 plus 908 left over (4*1023+908 = 5000).
    EXPECT_EQ(20000 + 5, valueListCount(list));
    EXPECT_STREQ("user19999", valueListItem(list, 19999, 0));
    // The first piece of the long line is exactly 1023 characters, the same buffer size the line
    // parser uses for property files.
    EXPECT_EQ(std::string(1023, 'z'), valueListItem(list, 20000, 0));
}

}  // namespace
