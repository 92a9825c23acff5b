// Distribution detection reads the release files at their real paths: each case replaces them
// inside the sandbox's overlay of /etc.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "read_file.h"
#include "record_sink.h"
#include "sandbox.h"
#include "zfw/osutil.h"

namespace {

// Every release file detection may read; each case unlinks them all so only its own files exist,
// ignoring unlink failures for files already absent.
const char* const kReleaseFiles[] = {
    "/etc/enterprise-release",  "/etc/redhat-release", "/etc/oracle-release", "/etc/SuSE-release",
    "/etc/UnitedLinux-release", "/etc/lsb-release",    "/etc/debian_version",
};

// One detection case: the files written with their contents, then the four values DetectOSRevision
// must produce.
struct ReleaseCase {
    // Test name; it must stay a valid gtest identifier.
    const char* label;
    // Pairs of path and full contents, written in order before detection.
    std::vector<std::pair<std::string, std::string>> files;
    const char* name;
    const char* major;
    const char* minor;
    const char* edition;
    // When not empty it must appear in exactly one record.
    const char* logged;  // a log text the case must leave, or ""
};

// Each case edits the sandbox's overlay of /etc, so the host's real files stay as they were.
class ReleaseFiles : public zcxtest::SandboxTest,
                     public testing::WithParamInterface<ReleaseCase> {};

// Clears the release files, writes the case's files, detects, and compares all four outputs plus
// the expected log record.
TEST_P(ReleaseFiles, DescribeTheDistribution) {
    const ReleaseCase& c = GetParam();
    for (const char* path : kReleaseFiles) unlink(path);
    for (const auto& file : c.files) box->WriteFile(file.first, file.second);
    // Created before detection so every record it logs, at any level, is caught.
    zfwfiles::RecordSink sink;
    std::string name, major, minor, edition;
    zfw::DetectOSRevision(name, major, minor, edition);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(edition, c.edition);
    // An empty logged text skips the log check rather than demanding zero records.
    if (*c.logged) {
        EXPECT_EQ(sink.Count(c.logged), 1u) << sink.All();
    }
}

// Worked cases: "release 5 (Tikanga Update 4)" gives major 5 and minor 4 from the Update number;
// "release 5.2" gives 5 and 2; a bare "release 5" gives minor "0"; "7.9.2009" keeps 7 and 9.
// Server maps to server, Client and Desktop to desktop, AS or no word to standard. VERSION = 11
// with PATCHLEVEL 4 still gives minor 0, while VERSION = 8.1 gives 1. /etc/redhat-release wins
// over /etc/debian_version, an lsb-release with an unrecognised DISTRIB_ID falls through, and a
// version string without digits gives unknown with a log record.
INSTANTIATE_TEST_SUITE_P(
    Linux, ReleaseFiles,
    testing::Values(
        ReleaseCase{"rhelServerWithUpdate",
                    {{"/etc/redhat-release",
                      "Red Hat Enterprise Linux Server release 5 (Tikanga Update 4)\n"}},
                    "Red Hat Enterprise Linux",
                    "5",
                    "4",
                    "server",
                    ""},
        ReleaseCase{
            "rhelAdvancedServerWithUpdate",
            {{"/etc/redhat-release", "Red Hat Enterprise Linux AS release 4 (Nahant Update 7)\n"}},
            "Red Hat Enterprise Linux",
            "4",
            "7",
            "standard",
            ""},
        ReleaseCase{
            "rhelClient",
            {{"/etc/redhat-release", "Red Hat Enterprise Linux Client release 5.2 (Tikanga)\n"}},
            "Red Hat Enterprise Linux",
            "5",
            "2",
            "desktop",
            ""},
        ReleaseCase{"rhel8",
                    {{"/etc/redhat-release", "Red Hat Enterprise Linux release 8.4 (Ootpa)\n"}},
                    "Red Hat Enterprise Linux",
                    "8",
                    "4",
                    "standard",
                    ""},
        ReleaseCase{
            "oracleEnterpriseLinux",
            {{"/etc/enterprise-release",
              "Enterprise Linux Enterprise Linux Server release 5.8 (Carthage)\n"},
             {"/etc/redhat-release", "Red Hat Enterprise Linux Server release 5.8 (Tikanga)\n"}},
            "Oracle Linux",
            "5",
            "8",
            "server",
            ""},
        ReleaseCase{"oracleWithUpdate",
                    {{"/etc/oracle-release",
                      "Enterprise Linux Enterprise Linux AS release 4 (October Update 8)\n"}},
                    "Oracle Linux",
                    "4",
                    "8",
                    "standard",
                    ""},
        ReleaseCase{"centos7",
                    {{"/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
                    "CentOS",
                    "7",
                    "9",
                    "standard",
                    ""},
        ReleaseCase{"centos5",
                    {{"/etc/redhat-release", "CentOS release 5 (Final)\n"}},
                    "CentOS",
                    "5",
                    "0",
                    "standard",
                    ""},
        ReleaseCase{"scientific",
                    {{"/etc/redhat-release", "Scientific Linux release 6.10 (Carbon)\n"}},
                    "Scientific Linux",
                    "6",
                    "10",
                    "standard",
                    ""},
        ReleaseCase{
            "mandriva",
            {{"/etc/redhat-release", "Mandriva Linux release 2010.2 (Official) for x86_64\n"}},
            "Mandriva Linux",
            "2010",
            "2",
            "standard",
            ""},
        ReleaseCase{"fedora13",
                    {{"/etc/redhat-release", "Fedora release 13 (Goddard)\n"}},
                    "Fedora",
                    "13",
                    "0",
                    "standard",
                    "Fedora 13 or earlier version detected, does not support"},
        ReleaseCase{"fedora30",
                    {{"/etc/redhat-release", "Fedora release 30 (Thirty)\n"}},
                    "Fedora",
                    "30",
                    "0",
                    "standard",
                    ""},
        ReleaseCase{"xenserver",
                    {{"/etc/redhat-release", "XenServer release 7.1.0-2 (xenenterprise)\n"}},
                    "XenServer",
                    "7",
                    "1",
                    "standard",
                    ""},
        ReleaseCase{"xenserverWithoutTheMarker",
                    {{"/etc/redhat-release", "XenServer release 7.1.0-2\n"}},
                    "XenServer",
                    "unknown",
                    "unknown",
                    "standard",
                    "Fail to detect XenServer version from /etc/redhat-release"},
        ReleaseCase{"sles",
                    {{"/etc/SuSE-release",
                      "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n"}},
                    "SUSE Linux",
                    "11",
                    "0",
                    "server",
                    ""},
        ReleaseCase{"slesShortName",
                    {{"/etc/SuSE-release", "SUSE SLES-8 (i386)\nVERSION = 8.1\n"}},
                    "SUSE Linux",
                    "8",
                    "1",
                    "server",
                    ""},
        ReleaseCase{"suseDesktop",
                    {{"/etc/SuSE-release",
                      "SUSE Linux Enterprise Desktop 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 1\n"}},
                    "SUSE Linux",
                    "11",
                    "0",
                    "desktop",
                    ""},
        ReleaseCase{"openSUSE",
                    {{"/etc/SuSE-release",
                      "openSUSE 13.2 (x86_64)\nVERSION = 13.2\nCODENAME = Harlequin\n"}},
                    "openSUSE",
                    "13",
                    "2",
                    "standard",
                    ""},
        ReleaseCase{"unitedLinux",
                    {{"/etc/UnitedLinux-release", "UnitedLinux 1.0 (i586)\nVERSION = 1.0\n"}},
                    "SUSE Linux",
                    "1",
                    "0",
                    "standard",
                    ""},
        ReleaseCase{"ubuntu",
                    {{"/etc/lsb-release",
                      "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"},
                     {"/etc/debian_version", "bookworm/sid\n"}},
                    "Ubuntu",
                    "22",
                    "04",
                    "standard",
                    ""},
        ReleaseCase{"lsbOfAnotherDistributionFallsThroughToDebian",
                    {{"/etc/lsb-release", "DISTRIB_ID=LinuxMint\nDISTRIB_RELEASE=21.2\n"},
                     {"/etc/debian_version", "12.4\n"}},
                    "Debian",
                    "12",
                    "4",
                    "standard",
                    ""},
        ReleaseCase{"debian4",
                    {{"/etc/debian_version", "4.0\n"}},
                    "Debian",
                    "4",
                    "0",
                    "standard",
                    "Debian 4 or earlier version detected, does not support"},
        ReleaseCase{
            "debian12", {{"/etc/debian_version", "12.7\n"}}, "Debian", "12", "7", "standard", ""},
        ReleaseCase{"debianTesting",
                    {{"/etc/debian_version", "trixie/sid\n"}},
                    "Debian",
                    "unknown",
                    "unknown",
                    "standard",
                    "Failed to detect OS version from /etc/debian_version"},
        ReleaseCase{"redHatFileComesBeforeDebian",
                    {{"/etc/redhat-release", "CentOS release 6.5 (Final)\n"},
                     {"/etc/debian_version", "12.7\n"}},
                    "CentOS",
                    "6",
                    "5",
                    "standard",
                    ""},
        ReleaseCase{"none",
                    {},
                    "unknown",
                    "unknown",
                    "unknown",
                    "unknown",
                    "Failed to detect this Linux distribution"}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.label); });

// Runs against the release files the sandbox shows from the real host, not written ones.
class ThisMachine : public zcxtest::SandboxTest {};

// Holds only on a host whose /etc/debian_version reads as major.minor, which the first assertion
// demands before anything else is checked.
TEST_F(ThisMachine, IsDebianWithTheVersionOfItsReleaseFile) {
    const std::string text = zcxtest::ReadFile("/etc/debian_version");
    int major = -1, minor = -1;
    // sscanf returns how many numbers it read; anything but 2, as with a text codename, stops the
    // test.
    ASSERT_EQ(std::sscanf(text.c_str(), "%d.%d", &major, &minor), 2) << text;
    EXPECT_EQ(zfw::DetectOSFamily(), "Linux");
    // The returning form of DetectOSRevision, giving the same four fields as the out-parameter
    // form.
    const zfw::OSDescription os = zfw::DetectOSRevision();
    EXPECT_EQ(os.name, "Debian");
    EXPECT_EQ(os.major, std::to_string(major));
    EXPECT_EQ(os.minor, std::to_string(minor));
    EXPECT_EQ(os.edition, "standard");
}

// A release file that exists but cannot be opened ends detection at once: the valid 12.7 in
// /etc/debian_version is never used, the open failure is logged once, and the generic
// no-distribution record is not logged.
TEST_F(ThisMachine, AnUnreadableReleaseFileStopsTheSearch) {
    for (const char* path : kReleaseFiles) unlink(path);
    box->WriteFile("/etc/debian_version", "12.7\n");
    // A directory in the place of a release file exists but cannot be read.
    box->WriteFile("/etc/SuSE-release/x", "");
    zfwfiles::RecordSink sink;
    const zfw::OSDescription os = zfw::DetectOSRevision();
    EXPECT_EQ(os.name, "unknown");
    EXPECT_EQ(sink.Count("Failed to open file /etc/SuSE-release"), 1u) << sink.All();
    EXPECT_EQ(sink.Count("Failed to detect this Linux distribution"), 0u) << sink.All();
}

}  // namespace
