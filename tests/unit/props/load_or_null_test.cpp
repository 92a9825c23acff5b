// A configuration file loaded for one reading: a file that cannot be read gives no handle, and the
// queries of the caller fall back to their defaults.
#include "props/props_load_or_null.h"
#include "props_test_util.h"

namespace {

struct LoadCase {
    const char* name;
    const char* path;  // under the test directory; "" for an empty path
    int status;
    int answer;  // what "answer" reads as (7 is the query's default)
};

class LoadOrNull : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override {
        dir.write("good.conf", "answer=42\n");
        ::mkdir(dir.at("directory.conf").c_str(), 0755);
    }
    TempDir dir;
};

TEST_P(LoadOrNull, FailedLoadGivesNoHandle) {
    const LoadCase& c = GetParam();
    const std::string path = *c.path == '\0' ? std::string() : dir.at(c.path);
    for (int mode : {PROPS_MODE_KEEP_REFS, PROPS_MODE_EXPAND}) {
        int status = 1;
        HandlePtr h(loadConfigOrNull(path.c_str(), mode, &status));
        EXPECT_EQ(status, c.status) << mode;
        EXPECT_EQ(h != nullptr, c.status == 0) << mode;
        EXPECT_EQ(getInt(h.get(), "answer", 7, nullptr), c.answer) << mode;
        // The status is optional.
        EXPECT_EQ(HandlePtr(loadConfigOrNull(path.c_str(), mode)) != nullptr, c.status == 0) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadOrNull,
                         ::testing::Values(LoadCase{"readable", "good.conf", 0, 42},
                                           LoadCase{"missing", "absent.conf", -2, 7},
                                           LoadCase{"not_a_file", "directory.conf", -5, 7},
                                           LoadCase{"empty_path", "", -2, 7}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
