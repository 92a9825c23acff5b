/*
 * Checks the helpers that work out a remote client's address and host name: reading the SSH
 * variables, looking names and addresses up in a hosts-format file, filling whichever of address
 * or host is missing, finding a login record's host in a utmp file, and combining these from the
 * environment. Each test writes the text or packed utmp records it needs into a fresh temporary
 * file, and TempFile deletes that file when the test body ends. The environment suite sets or
 * clears SSH_CLIENT, SSH_CONNECTION and REMOTEHOST around each case, and it is skipped when
 * standard input is a terminal.
 */
#include "remote_client_info.h"

#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file removed when the test ends.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char pattern[] = "/tmp/remote-info-test.XXXXXX";
        // mkstemp replaces the six X's inside the array, so path_ is copied from the array after
        // the call. A short write is reported as a test failure, but the file is kept.
        const int fd = mkstemp(pattern);
        path_ = pattern;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(fd);
        }
    }
    // The file is removed by path when the object leaves scope, so each test case reads a file of
    // its own.
    ~TempFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// value is the variable's text, or null for an unset variable. address is the result the case
// expects.
struct SshCase {
    const char* value;
    const char* address;
};

class SshVariableTest : public ::testing::TestWithParam<SshCase> {};

TEST_P(SshVariableTest, TakesTextBeforeFirstBlank) {
    EXPECT_EQ(AddressFromSshVariable(GetParam().value), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Cases, SshVariableTest,
                         ::testing::Values(SshCase{"10.1.2.3 5555 22", "10.1.2.3"},
                                           SshCase{"10.1.2.3 5555 10.9.8.7 22", "10.1.2.3"},
                                           SshCase{"fe80::1 5555 22", "fe80::1"},
                                           SshCase{"10.1.2.3", ""}, SshCase{"", ""},
                                           SshCase{nullptr, ""}));

// The text covers a comment line, a trailing comment, runs of spaces and a tab as separators, an
// IPv6 line, mixed-case names and an address with no names.
constexpr const char* kHosts =
    "127.0.0.1 localhost\n"
    "# 10.0.0.9 commented\n"
    "10.1.2.3   client.example client   # the test client\n"
    "::1 ip6-localhost\n"
    "10.1.2.4\tOther.Example\n"
    "10.1.2.5\n";

struct HostsCase {
    const char* name;
    const char* address;  // expected for the name
};

class HostsFileTest : public ::testing::TestWithParam<HostsCase> {};

// The expected results show several rules. Name matching ignores case, so CLIENT.example finds
// client.example, and an alias after the first name also counts. A commented-out line gives
// nothing, and the ::1 line is not returned for ip6-localhost.
TEST_P(HostsFileTest, ResolvesNamesLocally) {
    TempFile hosts(kHosts);
    EXPECT_EQ(HostsFileAddressOf(hosts.path(), GetParam().name), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostsFileTest,
                         ::testing::Values(HostsCase{"client", "10.1.2.3"},
                                           HostsCase{"CLIENT.example", "10.1.2.3"},
                                           HostsCase{"other.example", "10.1.2.4"},
                                           HostsCase{"commented", ""},
                                           HostsCase{"ip6-localhost", ""},
                                           HostsCase{"nowhere", ""}));

// The first name on a line is returned with its case kept. An unknown address, a non-address
// argument, a line with no names and a missing file each give an empty string.
TEST(HostsFile, ResolvesAddressesToCanonicalName) {
    TempFile hosts(kHosts);
    EXPECT_EQ(HostsFileNameOf(hosts.path(), "10.1.2.3"), "client.example");
    EXPECT_EQ(HostsFileNameOf(hosts.path(), "10.1.2.4"), "Other.Example");
    EXPECT_EQ(HostsFileNameOf(hosts.path(), "10.1.2.5"), "");  // a line without names
    EXPECT_EQ(HostsFileNameOf(hosts.path(), "10.9.9.9"), "");
    EXPECT_EQ(HostsFileNameOf(hosts.path(), "not an address"), "");
    EXPECT_EQ(HostsFileNameOf("/nonexistent/hosts", "10.1.2.3"), "");
}

TEST(HostsFile, LongLineStaysOneLine) {
    // The tail of a long line must not be read as a line of its own.
    TempFile hosts("10.1.2.6 " + std::string(4086, 'a') + " 10.9.9.9 tail\n");
    EXPECT_EQ(HostsFileAddressOf(hosts.path(), "tail"), "10.1.2.6");
    EXPECT_EQ(HostsFileNameOf(hosts.path(), "10.9.9.9"), "");
}

// In the brace lists of given and expected, the first text is the address and the second is the
// host, as the NumericHost case shows.
struct CompleteCase {
    const char* name;
    RemoteClientInfo given;
    RemoteClientInfo expected;
};

class CompleteTest : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteTest, FillsTheMissingHalf) {
    TempFile hosts(kHosts);
    RemoteClientInfo info = GetParam().given;
    CompleteRemoteClientInfo(hosts.path(), &info);
    EXPECT_EQ(info.address, GetParam().expected.address);
    EXPECT_EQ(info.host, GetParam().expected.host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteTest,
    ::testing::Values(
        CompleteCase{"NumericHost", {"", "10.7.7.7"}, {"10.7.7.7", "10.7.7.7"}},
        CompleteCase{"NamedHost", {"", "client"}, {"10.1.2.3", "client"}},
        CompleteCase{"UnknownHost", {"", "nowhere"}, {"", "nowhere"}},
        CompleteCase{"KnownAddress", {"10.1.2.4", ""}, {"10.1.2.4", "Other.Example"}},
        CompleteCase{"UnknownAddress", {"10.9.9.9", ""}, {"10.9.9.9", ""}},
        CompleteCase{"BothKnown", {"10.9.9.9", "client"}, {"10.9.9.9", "client"}},
        CompleteCase{"NothingKnown", {"", ""}, {"", ""}}),
    [](const ::testing::TestParamInfo<CompleteCase>& info) { return info.param.name; });

// ownPid and ownSession decide whether the record carries this test process's pid and session id.
// Otherwise each gets 999999.
struct UtmpEntry {
    short type;
    const char* line;
    const char* host;
    bool ownPid;
    bool ownSession;
};

// Each entry is packed as a zeroed struct utmp, and the raw bytes are appended, so the file holds
// records back to back. The memset leaves every unset field and each string terminator as zero.
std::string UtmpFile(const std::vector<UtmpEntry>& entries) {
    std::string bytes;
    for (const UtmpEntry& e : entries) {
        struct utmp record;
        std::memset(&record, 0, sizeof(record));
        record.ut_type = e.type;
        record.ut_pid = e.ownPid ? getpid() : 999999;
        record.ut_session = e.ownSession ? getsid(0) : 999999;
        std::strncpy(record.ut_line, e.line, sizeof(record.ut_line));
        std::strncpy(record.ut_host, e.host, sizeof(record.ut_host));
        bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
    }
    return bytes;
}

struct UtmpCase {
    const char* name;
    std::vector<UtmpEntry> entries;
    const char* tty;
    const char* host;
};

class UtmpTest : public ::testing::TestWithParam<UtmpCase> {};

// The cases show the matching rules. Only USER_PROCESS and LOGIN_PROCESS records count, the tty
// matches ut_line with or without its /dev/ prefix, and the first matching record wins. With an
// empty tty, a record matches only by this process's pid or session id.
TEST_P(UtmpTest, FindsTheLoginRecord) {
    TempFile utmp(UtmpFile(GetParam().entries));
    EXPECT_EQ(HostFromUtmp(utmp.path(), GetParam().tty), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtmpTest,
    ::testing::Values(
        UtmpCase{"PtsLine", {{USER_PROCESS, "pts/7", "alpha.example", false, false}}, "/dev/pts/7", "alpha.example"},
        UtmpCase{"BaseName", {{LOGIN_PROCESS, "tty3", "beta", false, false}}, "/dev/tty3", "beta"},
        UtmpCase{"WholeName", {{USER_PROCESS, "/dev/tty5", "gamma", false, false}}, "/dev/tty5", "gamma"},
        UtmpCase{"DeadEntryIgnored", {{DEAD_PROCESS, "pts/9", "dead", false, false}}, "/dev/pts/9", ""},
        UtmpCase{"OtherTerminal", {{USER_PROCESS, "pts/8", "other", false, false}}, "/dev/pts/9", ""},
        UtmpCase{"FirstMatchWins",
                 {{USER_PROCESS, "pts/1", "first", false, false}, {USER_PROCESS, "pts/1", "second", false, false}},
                 "/dev/pts/1", "first"},
        UtmpCase{"OwnProcess", {{USER_PROCESS, "x", "bypid", true, false}}, "", "bypid"},
        UtmpCase{"OwnSession", {{LOGIN_PROCESS, "x", "bysession", false, true}}, "", "bysession"},
        UtmpCase{"NoTerminalNoMatch", {{USER_PROCESS, "pts/1", "h", false, false}}, "", ""}),
    [](const ::testing::TestParamInfo<UtmpCase>& info) { return info.param.name; });

struct EnvironmentCase {
    const char* name;
    const char* sshClient;
    const char* sshConnection;
    const char* remoteHost;
    const char* address;
    const char* host;
};

class RemoteClientEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    void SetUp() override {
        // A terminal may have a login record of its own, which comes before the environment.
        if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
        Set("SSH_CLIENT", GetParam().sshClient);
        Set("SSH_CONNECTION", GetParam().sshConnection);
        Set("REMOTEHOST", GetParam().remoteHost);
    }
    void TearDown() override {
        // The variables are unset rather than restored, so any values the process started with are
        // gone for later tests.
        for (const char* name : {"SSH_CLIENT", "SSH_CONNECTION", "REMOTEHOST"}) unsetenv(name);
    }
    // A null value unsets the variable, so each case controls all three variables whatever
    // environment the test was started in.
    static void Set(const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
};

// The cases show the order of sources. SSH_CLIENT's address is used when it contains a blank;
// otherwise SSH_CONNECTION's first word is used. REMOTEHOST supplies the host, and a numeric
// REMOTEHOST with no SSH variables also becomes the address. The host stays empty when only SSH
// gives an address.
TEST_P(RemoteClientEnvironmentTest, ReadsTheSshVariablesAndRemoteHost) {
    const RemoteClientInfo info = GetRemoteClientInfo();
    EXPECT_EQ(info.address, GetParam().address);
    EXPECT_EQ(info.host, GetParam().host);
}

// Addresses from the documentation ranges, which no hosts file names.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteClientEnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"SshClient", "192.0.2.3 5555 22", "198.51.100.1 5555 192.0.2.9 22", nullptr,
                        "192.0.2.3", ""},
        EnvironmentCase{"SshConnectionWhenClientHasNoBlank", "192.0.2.3", "198.51.100.1 5555 192.0.2.9 22",
                        nullptr, "198.51.100.1", ""},
        EnvironmentCase{"RemoteHostNumeric", nullptr, nullptr, "203.0.113.7", "203.0.113.7", "203.0.113.7"},
        EnvironmentCase{"RemoteHostAndSsh", "192.0.2.3 1 22", nullptr, "far.example.invalid", "192.0.2.3",
                        "far.example.invalid"},
        EnvironmentCase{"NothingKnown", nullptr, nullptr, nullptr, "", ""}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

}  // namespace
