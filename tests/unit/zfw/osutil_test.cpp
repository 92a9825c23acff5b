/*
 * Exercises the OS-detection helpers: regex group extraction, parsing of Linux release-file
 * contents, the SunOS, HP-UX and AIX detectors fed a hand-built utsname, and the listing of
 * logged-in users from a utmp file written by the test. Log output is checked through a
 * CaptureSink made before the call, whose matching() returns the captured lines that contain a
 * given fragment. The Unix detectors run as one parameterized suite. Each UnixCase row pairs uname
 * fields with the expected OSDescription and an optional log line.
 */
#include "zfw/osutil.h"

#include <gtest/gtest.h>
#include <utmp.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "temp_dir.h"

namespace {

using zfwtest::CaptureSink;

TEST(MatchRegex, GivesTheWholeMatchAndEveryGroup) {
    std::vector<std::string> groups;
    ASSERT_TRUE(
        zfw::MatchRegex("CentOS release 6.10 (Final)", "release[ \t]+([0-9]+)\\.([0-9]+)", groups));
    // Group 0 is the whole match and later entries follow the capture groups in order, so "6.10"
    // gives "6" and "10".
    EXPECT_EQ(groups, (std::vector<std::string>{"release 6.10", "6", "10"}));
    ASSERT_TRUE(zfw::MatchRegex("ab", "a(x)?b", groups));
    // An optional group that took no part in the match still gets an entry, holding an empty
    // string.
    EXPECT_EQ(groups, (std::vector<std::string>{"ab", ""}));
    EXPECT_FALSE(zfw::MatchRegex("no digits", "([0-9]+)", groups));
    // A failed match leaves the vector empty instead of keeping the previous result.
    EXPECT_TRUE(groups.empty());
}

TEST(MatchRegex, ABadPatternIsLoggedAndDoesNotMatch) {
    CaptureSink sink;
    // The vector starts non-empty, so the check after the call shows that a compile failure also
    // clears it.
    std::vector<std::string> groups{"stale"};
    EXPECT_FALSE(zfw::MatchRegex("text", "([0-9]", groups));
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(sink.matching("MatchRegex: Error compiling pattern: ").size(), 1u);
}

// A Debian version file holding a codename instead of a number still sets the name from the file
// path. Major stays "unknown", the call returns false and one record is logged.
TEST(DescribeLinuxRelease, AnUnreadableVersionKeepsTheNameAndIsLogged) {
    CaptureSink sink;
    zfw::OSDescription os;
    EXPECT_FALSE(zfw::DescribeLinuxRelease("/etc/debian_version", "trixie/sid\n", os));
    EXPECT_EQ(os.name, "Debian");
    EXPECT_EQ(os.major, "unknown");
    EXPECT_EQ(sink.matching("Failed to detect OS version from /etc/debian_version").size(), 1u);

    zfw::OSDescription centos;
    EXPECT_FALSE(zfw::DescribeLinuxRelease("/etc/redhat-release", "CentOS Stream\n", centos));
    EXPECT_EQ(centos.name, "CentOS");
    EXPECT_EQ(sink.matching("Fail to detect CentOS version from /etc/redhat-release").size(), 1u);
}

// Only the first line decides the branch, so the "Fedora remix" second line is ignored. "Client"
// maps to edition "desktop" and "6.2" splits into major 6 and minor 2.
TEST(DescribeLinuxRelease, OnlyTheFirstLineChoosesTheRedHatBranch) {
    zfw::OSDescription os;
    ASSERT_TRUE(zfw::DescribeLinuxRelease(
        "/etc/redhat-release", "Red Hat Enterprise Linux Client release 6.2\nFedora remix\n", os));
    EXPECT_EQ(os.name, "Red Hat Enterprise Linux");
    EXPECT_EQ(os.edition, "desktop");
    EXPECT_EQ(os.major, "6");
    EXPECT_EQ(os.minor, "2");
}

// An lsb-release naming any distribution other than Ubuntu returns false and leaves the name
// "unknown".
TEST(DescribeLinuxRelease, LsbReleaseOfAnotherDistributionIsNotUbuntu) {
    zfw::OSDescription os;
    EXPECT_FALSE(zfw::DescribeLinuxRelease("/etc/lsb-release", "DISTRIB_ID=LinuxMint\n", os));
    EXPECT_EQ(os.name, "unknown");
}

// Builds a zeroed utsname. Copying at most size-1 bytes keeps the last byte NUL, so every field
// stays terminated even for long input.
struct utsname Names(const char* system, const char* release, const char* version) {
    struct utsname names {};
    std::strncpy(names.sysname, system, sizeof names.sysname - 1);
    std::strncpy(names.release, release, sizeof names.release - 1);
    std::strncpy(names.version, version, sizeof names.version - 1);
    return names;
}

// One detector case. The label names the generated test, system picks the detector, and
// releaseLine is passed only to the Solaris detector.
struct UnixCase {
    const char* label;
    const char* system;
    const char* release;
    const char* version;
    const char* releaseLine;  // Solaris only
    zfw::OSDescription expected;
    const char* logged;  // "" when nothing particular is logged
};

class UnixDetectors : public testing::TestWithParam<UnixCase> {};

TEST_P(UnixDetectors, DescribeFromUname) {
    const UnixCase& c = GetParam();
    CaptureSink sink;
    const struct utsname names = Names(c.system, c.release, c.version);
    zfw::OSDescription os;
    const std::string system = c.system;
    // The sysname picks the detector, and any system other than SunOS or HP-UX goes to the AIX
    // one.
    if (system == "SunOS")
        zfw::DetectOSRevSolaris(names, c.releaseLine, os);
    else if (system == "HP-UX")
        zfw::DetectOSRevHpux(names, os);
    else
        zfw::DetectOSRevAix(names, os);
    EXPECT_EQ(os.name, c.expected.name);
    EXPECT_EQ(os.major, c.expected.major);
    EXPECT_EQ(os.minor, c.expected.minor);
    EXPECT_EQ(os.edition, c.expected.edition);
    // An empty logged string skips the log check.
    if (*c.logged) {
        EXPECT_EQ(sink.matching(c.logged).size(), 1u) << c.logged;
    }
}

zfw::OSDescription Os(const char* name, const char* major, const char* minor, const char* edition) {
    zfw::OSDescription os;
    os.name = name;
    os.major = major;
    os.minor = minor;
    os.edition = edition;
    return os;
}

// The expected result of a failed detection is a default-constructed description.
const zfw::OSDescription kUnknown;

// Solaris 10 whose release line reads "10 1/13" yields 10.0, while "11.4" in the release line
// yields 11 and 4. OpenSolaris and Express are recognised from the release line and logged. HP-UX
// takes 11 and 31 from "B.11.31" but rejects "11.31" without the leading part. AIX takes the major
// number from version "7" and the minor from release "2". The final lambda turns each label into
// the test name.
INSTANTIATE_TEST_SUITE_P(
    Systems, UnixDetectors,
    testing::Values(
        UnixCase{"solaris10", "SunOS", "5.10", "Generic_150400-59",
                 "                    Oracle Solaris 10 1/13 s10s_u11wos_24a SPARC",
                 Os("Solaris", "10", "0", "standard"), ""},
        UnixCase{"solaris11", "SunOS", "5.11", "11.4.0.15.0", "  Oracle Solaris 11.4 X86",
                 Os("Solaris", "11", "4", "standard"), ""},
        UnixCase{"openSolaris", "SunOS", "5.11", "snv_111b", "  OpenSolaris 2009.06 snv_111b X86",
                 kUnknown, "OpenSolaris detected, we do not support it"},
        UnixCase{"express", "SunOS", "5.11", "11.0", "  Solaris Express Community Edition snv_129",
                 Os("Solaris", "11", "0", "standard"), "Solaris 11 Express release detected."},
        UnixCase{"hpux", "HP-UX", "B.11.31", "U", "", Os("HP-UX", "11", "31", "standard"), ""},
        UnixCase{"hpuxUnreadable", "HP-UX", "11.31", "U", "", kUnknown,
                 "Failed to detect HPUX version"},
        UnixCase{"aix", "AIX", "2", "7", "", Os("AIX", "7", "2", "standard"), ""},
        UnixCase{"aixUnreadable", "AIX", "x", "7", "", kUnknown, "Failed to detect AIX version."}),
    [](const testing::TestParamInfo<UnixCase>& info) { return std::string(info.param.label); });

// Unlike Names, this copies the full field width, so a name as long as ut_user is stored with no
// NUL.
struct utmp Record(short type, const char* user, const char* line) {
    struct utmp record {};
    record.ut_type = type;
    std::strncpy(record.ut_user, user, sizeof record.ut_user);
    std::strncpy(record.ut_line, line, sizeof record.ut_line);
    return record;
}

// Only USER_PROCESS records count. The run-level, LOGIN_PROCESS and DEAD_PROCESS entries are
// skipped, alice on two terminals appears once, and the full-width name is read at exactly the
// field width.
TEST(CurrentUsers, ListsEachLoggedInUserOnceFromUtmp) {
    zfwtest::TempDir dir;
    const std::string path = dir.path() + "/utmp";
    {
        std::ofstream out(path, std::ios::binary);
        // A user name filling the whole field has no terminating NUL.
        std::string longName(sizeof(utmp{}.ut_user), 'l');
        // Records are written raw, back to back, in the layout of a real utmp file.
        for (const struct utmp& record :
             {Record(RUN_LVL, "runlevel", "~"), Record(USER_PROCESS, "alice", "pts/0"),
              Record(LOGIN_PROCESS, "LOGIN", "tty1"), Record(USER_PROCESS, "bob", "pts/1"),
              Record(DEAD_PROCESS, "carol", "pts/2"), Record(USER_PROCESS, "alice", "pts/3"),
              Record(USER_PROCESS, longName.c_str(), "pts/4")})
            out.write(reinterpret_cast<const char*>(&record), sizeof record);
        out.write("partial", 7);  // a torn last record is ignored
    }
    // TRACE on log.base.osutil makes the count and per-user lines visible. The later configure({})
    // resets logging for other tests.
    zfwtest::configure({{"log.base.osutil", "TRACE"}});
    CaptureSink sink;
    const std::vector<std::string> users = zfw::currentUsers(zfw::kConsoleUsersOnly, path);
    zfwtest::configure({});
    EXPECT_EQ(users,
              (std::vector<std::string>{"alice", "bob", std::string(sizeof(utmp{}.ut_user), 'l')}));
    EXPECT_EQ(sink.matching("3 users currently logged in:").size(), 1u);
    EXPECT_EQ(sink.matching("user alice").size(), 1u);
    // A missing utmp file gives an empty list rather than an exception.
    EXPECT_TRUE(zfw::currentUsers(0, dir.path() + "/absent").empty());
}

}  // namespace
