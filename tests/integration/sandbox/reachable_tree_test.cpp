// A build tree below directories others cannot enter (a checkout in root's home or in a
// `mktemp -d` directory) is made passable for the test user inside the namespace only: the user
// runs the program at its own path, and the directories keep their modes outside.
#include "reachable_tree.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "sandbox.h"

namespace {

class ReachableTree : public zcxtest::SandboxTest {
  protected:
    // scratch/closed (0700) / inner (0700) / bin (0755) / program; the same directory bound at
    // scratch/original shows what the host keeps.
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped()) return;
        closed = box->Scratch() + "/closed";
        original = box->Scratch() + "/original";
        bin = closed + "/inner/bin";
        for (const std::string& dir : {closed, closed + "/inner", bin, original})
            ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ASSERT_EQ(0, chmod(closed.c_str(), 0700));
        ASSERT_EQ(0, chmod((closed + "/inner").c_str(), 0700));
        box->WriteFile(bin + "/program", "#!/bin/sh\necho reached\n", 0755);
        ASSERT_EQ(0, mount(closed.c_str(), original.c_str(), nullptr, MS_BIND, nullptr));
    }
    zcxtest::RunResult RunAsUser() {
        zcxtest::RunOptions options;
        options.program = bin + "/program";
        options.argv = {"program"};
        options.user = box->DefaultUser();
        options.env = zcxtest::LoginEnv(options.user);
        return zcxtest::Run(options);
    }
    mode_t ModeOf(const std::string& path) {
        struct stat st;
        EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
        return st.st_mode & 07777;
    }
    std::string closed, original, bin;
};

TEST_F(ReachableTree, TheTestUserRunsWhatLiesBelowClosedDirectories) {
    // The fault first: the user cannot execute the program at all.
    EXPECT_EQ(127, RunAsUser().status);

    zcxtest::MakeReachable(bin);
    const zcxtest::RunResult result = RunAsUser();
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("reached\n", result.out);
    // Inside the namespace the way is open ...
    EXPECT_EQ(0755u, ModeOf(closed));
    EXPECT_NE(0u, ModeOf(closed + "/inner") & S_IXOTH);
    // ... while the directories themselves keep their modes and gain no files.
    EXPECT_EQ(0700u, ModeOf(original));
    EXPECT_EQ(0700u, ModeOf(original + "/inner"));
    EXPECT_EQ(-1, access((original + "/upper").c_str(), F_OK));
}

TEST_F(ReachableTree, OpenDirectoriesAreLeftAsTheyAre) {
    ASSERT_EQ(0, chmod(closed.c_str(), 0755));
    ASSERT_EQ(0, chmod((closed + "/inner").c_str(), 0711));
    zcxtest::MakeReachable(bin);
    // No overlay was needed: the directory is still the one bound at "original".
    box->WriteFile(closed + "/marker", "");
    EXPECT_EQ(0, access((original + "/marker").c_str(), F_OK));
    EXPECT_EQ(0711u, ModeOf(closed + "/inner"));
    EXPECT_EQ(0, RunAsUser().status);
}

}  // namespace
