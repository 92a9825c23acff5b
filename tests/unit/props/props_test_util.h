// Shared helpers of the property store tests: temp directories and handles loaded from text.
#pragma once

#include "props/props_internal.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A unique directory under /tmp that is removed with everything in it when destroyed. If mkdtemp
// fails, path stays empty, at() builds paths under "/", and the destructor removes nothing.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/props_test.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made ? made : "";
        // mkdtemp creates the directory with mode 0700; here it is widened to 0755.
        if (!path.empty()) ::chmod(path.c_str(), 0755);
    }
    ~TempDir() {
        // FTW_DEPTH visits a directory's entries before the directory itself, so remove() finds
        // each directory already empty. FTW_PHYS removes symbolic links instead of following them,
        // and 16 limits the descriptors nftw keeps open.
        if (path.empty()) return;
        ::nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
               FTW_DEPTH | FTW_PHYS);
    }
    std::string at(const std::string& name) const { return path + "/" + name; }
    // An existing file is truncated and rewritten, and the mode is set on every call. The
    // temporary ofstream is flushed and closed at the end of its statement, before chmod.
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
        std::string p = at(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        ::chmod(p.c_str(), mode);
        return p;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The trailing slash is part of the site directory string passed to loading; tests expect no
    // site variables from this empty directory.
    std::string siteDir() const { return path + "/"; }
};

struct HandleDeleter {
    void operator()(Properties2Handle* h) const { deleteProps(h); }
};
using HandlePtr = std::unique_ptr<Properties2Handle, HandleDeleter>;

// A handle loaded from text; site variables come from siteDir (an empty temp dir by default).
inline HandlePtr loadText(const std::string& text, int mode, const std::string& siteDir, int* status = nullptr) {
    Properties2Handle* h = nullptr;
    // Null trace arguments mean no trace file is written for these handles.
    EXPECT_EQ(0, newPropsTraced(&h, mode, nullptr, nullptr));
    FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    // If the stream cannot be opened, the handle is still returned, empty, and the status is -5.
    int rc = f ? loadFromStreamAt(h, f, mode, siteDir.c_str()) : -5;
    if (f) std::fclose(f);
    if (status) *status = rc;
    return HandlePtr(h);
}

// A null item is shown as "<null>", so a missing item still takes its place in the result and the
// comparison shows where it was.
inline std::vector<std::string> itemsOf(const ValueList* list, int column = 0) {
    std::vector<std::string> out;
    for (int i = 0; i < valueListCount(list); ++i) {
        const char* item = valueListItem(list, i, column);
        out.push_back(item ? item : "<null>");
    }
    return out;
}
