// install: the reference copy listed once in /etc/shells, the commented configuration, the data
// directory; repeating it changes nothing; without the reference copy it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "read_file.h"
#include "setup_harness.h"
#include "zcxfw/config_keys.h"

namespace {

using setuptest::RunSetup;

class Install : public setuptest::SetupTest {};

// Counts whole-line matches only: a match must start the text or follow '\n', and end the text or
// precede '\n'. Example: "/x" in "/x\n/x/y\n" counts once, since the second match is followed by
// '/'.
size_t Count(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        if ((at == 0 || text[at - 1] == '\n') &&
            (at + line.size() == text.size() || text[at + line.size()] == '\n'))
            ++count;
    return count;
}

TEST_F(Install, PreparesTheHostOnceAndRepeatsHarmlessly) {
    // The sandbox must start without a configuration, so the file read below is the one install
    // wrote.
    ASSERT_FALSE(setuptest::Exists("/etc/zandrelcx/zandrelcx.conf"));
    const std::string shellsBefore = zcxtest::ReadFile("/etc/shells");
    const zcxtest::RunResult first = RunSetup({"install"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string shells = zcxtest::ReadFile("/etc/shells");
    EXPECT_EQ(Count(shells, zcxtest::kInstalledShell), 1u);
    // Install only appends one line at the end and leaves earlier lines as they were.
    EXPECT_EQ(shells, shellsBefore + zcxtest::kInstalledShell + "\n");
    const std::string config = zcxtest::ReadFile("/etc/zandrelcx/zandrelcx.conf");
    // Each key without the family flag must appear commented out with its default value on a line
    // of its own.
    for (const ConfigKey& key : ConfigKeys()) {
        if (key.family) continue;
        EXPECT_NE(config.find("\n#" + std::string(key.name) + "=" + key.defaultText + "\n"),
                  std::string::npos)
            << key.name;
    }
    struct stat st;
    ASSERT_EQ(stat("/etc/zandrelcx/zandrelcx.conf", &st), 0);
    // The mask drops the file-type bits, leaving permissions and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(setuptest::Exists("/var/zandrelcx"));

    // A second run on a changed configuration and a doubly listed shell: the list goes back to one
    // entry and the configuration is kept.
    box->WriteFile("/etc/zandrelcx/zandrelcx.conf", "log=DEBUG\n");
    box->WriteFile("/etc/shells",
                   shells + zcxtest::kInstalledShell + "\n");  // listed twice by hand
    const zcxtest::RunResult second = RunSetup({"install"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(zcxtest::ReadFile("/etc/shells"), shells);
    EXPECT_EQ(zcxtest::ReadFile("/etc/zandrelcx/zandrelcx.conf"), "log=DEBUG\n");
    // A third run finds the shell already listed once, so it reports nothing as newly listed.
    EXPECT_EQ(RunSetup({"install"}).out.find("now listed"), std::string::npos);
}

TEST_F(Install, RefusesWithoutTheReferenceCopy) {
    // With the reference copy gone, install must fail with status 1 and leave /etc/shells
    // unchanged.
    ASSERT_EQ(unlink(zcxtest::kInstalledShell), 0);
    const std::string shellsBefore = zcxtest::ReadFile("/etc/shells");
    const zcxtest::RunResult result = RunSetup({"install"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("The reference copy /usr/share/zandrelpq/bin/zcxsh is missing"),
              std::string::npos);
    EXPECT_EQ(zcxtest::ReadFile("/etc/shells"), shellsBefore);
}

}  // namespace
