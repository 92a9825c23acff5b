// Saving: untouched lines byte for byte, changed and deleted entries, appended entries, locking.
#include "props_test_util.h"

#include <ctime>
#include <utime.h>

namespace {

class Saving : public ::testing::Test {
protected:
    // The path is kept in the fixture so a test can save back to the same file and read it again.
    HandlePtr loadFile(const std::string& name, const std::string& content, int mode = PROPS_MODE_EXPAND) {
        path = dir.write(name, content);
        Properties2Handle* h = nullptr;
        EXPECT_EQ(0, newPropsTraced(&h, mode, nullptr, nullptr));
        EXPECT_EQ(0, loadFromFileAt(h, path.c_str(), mode, dir.siteDir().c_str()));
        return HandlePtr(h);
    }
    TempDir dir;
    std::string path;
};

struct SaveCase {
    // The constructor lets a row leave out afterAgain, which then defaults to null.
    SaveCase(const char* w, const char* b, void (*c)(Properties2Handle*), const char* a, const char* again = nullptr)
        : what(w), before(b), change(c), after(a), afterAgain(again) {}
    const char* what;
    const char* before;
    void (*change)(Properties2Handle* h);
    const char* after;
    const char* afterAgain;  // after a second save; null: unchanged
};

class SaveTable : public Saving, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTable, FileAfterSave) {
    const SaveCase& c = GetParam();
    HandlePtr h = loadFile("p.conf", c.before);
    if (c.change) c.change(h.get());
    ASSERT_EQ(0, saveProperty(h.get(), path.c_str())) << c.what;
    EXPECT_EQ(c.after, dir.read("p.conf")) << c.what;
    // the end of the old file counts as one empty line, so the file settles after one more save
    const char* settled = c.afterAgain ? c.afterAgain : c.after;
    // Two more saves must leave the same text, which shows the output has settled.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, saveProperty(h.get(), path.c_str())) << c.what;
        EXPECT_EQ(settled, dir.read("p.conf")) << c.what << " round " << round;
    }
}

// Rows show that runs of blank lines collapse to one and one empty line is added at the end. A
// changed entry is rewritten as "key: value" in the spelling the file used ("name", not "NAME").
// Of two lines for the same key, only the first is rewritten with the newest value. A value of
// 1100 characters is not written, and the old line stays even though setProperty returned 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveTable,
    ::testing::Values(
        SaveCase{"unchanged", "# head\n\nk1 : v1\n\n\n\nk2=v2\n  #x y\n! bang\n", nullptr,
                 "# head\n\nk1 : v1\n\nk2=v2\n  #x y\n! bang\n\n"},
        SaveCase{"already ends empty", "a=1\n\n", nullptr, "a=1\n\n"},
        SaveCase{"no final newline", "a=1", nullptr, "a=1\n\n"},
        SaveCase{"changed value", "# c\nname = old value\nother=1\n",
                 [](Properties2Handle* h) { ASSERT_EQ(0, setProperty(h, "NAME", "new value")); },
                 "# c\nname: new value\nother=1\n\n"},
        SaveCase{"deleted", "a=1\nb=2\nc=3\n", [](Properties2Handle* h) { ASSERT_TRUE(deleteProperty(h, "b", nullptr)); },
                 "a=1\nc=3\n\n"},
        SaveCase{"appended newest first", "a=1\n",
                 [](Properties2Handle* h) {
                     // Entries added later are written first, after one blank line, so n2 comes
                     // before n1; the second save then adds the final empty line.
                     ASSERT_EQ(0, setProperty(h, "n1", "x"));
                     ASSERT_EQ(0, setProperty(h, "n2", "y z"));
                 },
                 "a=1\n\nn2: y z\nn1: x\n", "a=1\n\nn2: y z\nn1: x\n\n"},
        SaveCase{"bare key kept, same value", "bare\nq='a  b'\n", nullptr, "bare\nq='a  b'\n\n"},
        SaveCase{"bare key given a value", "bare\n", [](Properties2Handle* h) { ASSERT_EQ(0, setProperty(h, "bare", "v")); },
                 "bare: v\n\n"},
        SaveCase{"duplicate lines", "d=1\nd=2\n", nullptr, "d: 2\nd=2\n\n"},
        SaveCase{"too long to rewrite", "k=short\n",
                 [](Properties2Handle* h) { ASSERT_EQ(0, setProperty(h, "k", std::string(1100, 'v').c_str())); },
                 "k=short\n\n"},
        SaveCase{"too long to append", "k=1\n",
                 [](Properties2Handle* h) { ASSERT_EQ(0, setProperty(h, "huge", std::string(1100, 'v').c_str())); },
                 "k=1\n\n"}));

TEST_F(Saving, KeepModeWritesReferencesBack) {
    ::setenv("HOME", "/home/tester", 1);
    // In this mode "$HOME/bin" is expected to be written back as the text loaded, not as the
    // expanded path.
    HandlePtr h = loadFile("refs.conf", "path=$HOME/bin\n", PROPS_MODE_KEEP_REFS);
    std::string text = "$HOME/x";
    ASSERT_EQ(0, expandEnvVariables(h.get(), &text));  // "$HOME$/x"
    ASSERT_EQ(0, setProperty(h.get(), "added", text.c_str()));
    ASSERT_EQ(0, saveProperty(h.get(), path.c_str()));
    // The added value, held in the marked form the expansion produced, is written back as the
    // plain reference "$HOME/x".
    EXPECT_EQ("path=$HOME/bin\n\nadded: $HOME/x\n", dir.read("refs.conf"));
}

TEST_F(Saving, SavedFileIsReplacedWhole) {
    HandlePtr h = loadFile("p.conf", "a=1\n");
    // The file is set to 0600 before saving; afterwards it has mode 0644 and one link, and neither
    // ".new" nor ".lock" remains, so the save replaces the file instead of writing into it.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
    ASSERT_EQ(0, setProperty(h.get(), "a", "2"));
    ASSERT_EQ(0, saveProperty(h.get(), path.c_str()));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_NE(0, ::access((path + ".new").c_str(), F_OK));
    EXPECT_NE(0, ::access((path + ".lock").c_str(), F_OK));
}

TEST_F(Saving, FreshLockFileBlocksAndStaleOneIsRemoved) {
    HandlePtr h = loadFile("p.conf", "a=1\n");
    ASSERT_EQ(0, setProperty(h.get(), "a", "2"));
    // A new, empty lock file makes the save fail with -22, and neither the file nor the lock is
    // touched.
    std::string lock = dir.write("p.conf.lock", "");
    EXPECT_EQ(-22, saveProperty(h.get(), path.c_str()));
    EXPECT_EQ("a=1\n", dir.read("p.conf"));
    EXPECT_EQ(0, ::access(lock.c_str(), F_OK));  // another saver's lock is left alone

    struct utimbuf old = {std::time(nullptr) - 3600, std::time(nullptr) - 3600};
    // After the lock's times are set one hour back, the save counts it as stale, removes it and
    // succeeds.
    ASSERT_EQ(0, ::utime(lock.c_str(), &old));
    EXPECT_EQ(0, saveProperty(h.get(), path.c_str()));
    EXPECT_EQ("a: 2\n\n", dir.read("p.conf"));
    EXPECT_NE(0, ::access(lock.c_str(), F_OK));
}

TEST_F(Saving, MissingFileOrBadHandle) {
    HandlePtr h = loadFile("p.conf", "a=1\n");
    std::string absent = dir.at("absent.conf");
    // Saving to a file that does not exist fails and leaves no lock or ".new" file behind; a null
    // handle gets the same status.
    EXPECT_EQ(-22, saveProperty(h.get(), absent.c_str()));
    EXPECT_NE(0, ::access((absent + ".lock").c_str(), F_OK));
    EXPECT_NE(0, ::access((absent + ".new").c_str(), F_OK));
    EXPECT_EQ(-22, saveProperty(nullptr, path.c_str()));
}

TEST_F(Saving, ReloadAfterSaveGivesTheSameValues) {
    HandlePtr h = loadFile("p.conf", "list = 'a b', c\nplain=x\n");
    // The list is freed by freeValueList when the unique_ptr goes out of scope; each append passes
    // the address of a single item.
    std::unique_ptr<ValueList, void (*)(ValueList*)> list(newValueList(1), freeValueList);
    for (const char* item : {"one two", "three", "x,y"}) ASSERT_EQ(0, valueListAppend(list.get(), &item));
    ASSERT_EQ(0, setValueList(h.get(), "joined", list.get(), PROPS_MODE_EXPAND));
    ASSERT_EQ(0, saveProperty(h.get(), path.c_str()));
    // Loading the saved file into the same handle must give back items that contain spaces and a
    // comma unchanged, so the save has to write them in a form the parser reads back exactly.
    ASSERT_EQ(0, loadFromFileAt(h.get(), path.c_str(), PROPS_MODE_EXPAND, dir.siteDir().c_str()));
    EXPECT_EQ((std::vector<std::string>{"one two", "three", "x,y"}),
              itemsOf(getValueList(h.get(), "joined", nullptr, nullptr)));
    EXPECT_EQ((std::vector<std::string>{"a b", "c"}), itemsOf(getValueList(h.get(), "list", nullptr, nullptr)));
}

}  // namespace
