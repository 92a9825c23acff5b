/*
 * Tests the ways of finding the current runlevel and the checks built on them. One reads the last
 * RUN_LVL record of a utmp file, one runs a program and uses its exit status, and one asks a
 * daemon through a CxdRunlevelLink. GetCurrentRunlevelFrom tries a list of such methods in order,
 * and IsMultiUserRunlevel judges a runlevel, detecting it again when it is negative. Utmp files
 * are built in memory and written to a scratch directory, and programs are short shell scripts.
 * Methods and daemon calls are replaced by functions that record their use in globals, which each
 * test resets first.
 */
#include <gtest/gtest.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "test_files.h"
#include "zcxfw/cx_runlevel.h"
#include "zfw/exception.h"

namespace {

using dropout_test::ScratchDir;

// One record for UtmpBytes: its type, plus the character stored in the low byte of ut_pid.
struct UtmpRecord {
    short type;
    int runlevelCharacter;  // low byte of ut_pid
};

// Joins raw struct utmp images, each zeroed first so unused fields read as zero.
std::string UtmpBytes(const std::vector<UtmpRecord>& records) {
    std::string bytes;
    for (const UtmpRecord& r : records) {
        struct utmp entry;
        memset(&entry, 0, sizeof entry);
        entry.ut_type = r.type;
        // Runlevel records carry the previous runlevel in the second byte; only the low byte
        // counts.
        entry.ut_pid = r.runlevelCharacter | ('N' << 8);
        strncpy(entry.ut_user, r.type == RUN_LVL ? "runlevel" : "someone", sizeof entry.ut_user);
        strncpy(entry.ut_line, r.type == RUN_LVL ? "~" : "pts/1", sizeof entry.ut_line);
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return bytes;
}

struct UtmpCase {
    const char* name;
    std::vector<UtmpRecord> records;
    int expected;  // kUnknown: any negative value
};
// A sentinel for the table only; rows that carry it pass for any negative result.
constexpr int kUnknown = -1000;

class UtmpRunlevelTest : public ::testing::TestWithParam<UtmpCase> {};

// Only the last RUN_LVL record counts. 'S' and 's' give 1, a digit gives its value, and any other
// character gives kRunlevelNotADigit.
TEST_P(UtmpRunlevelTest, ReadsTheLastRunlevelRecord) {
    ScratchDir dir;
    const std::string path = dir.Write("utmp", UtmpBytes(GetParam().records));
    const int runlevel = GetCurrentRunlevelFromUtmpFile(path.c_str());
    if (GetParam().expected == kUnknown)
        EXPECT_LT(runlevel, 0);
    else
        EXPECT_EQ(runlevel, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, UtmpRunlevelTest,
    ::testing::Values(
        UtmpCase{"single_user_upper", {{RUN_LVL, 'S'}}, 1},
        UtmpCase{"single_user_lower", {{RUN_LVL, 's'}}, 1},
        UtmpCase{"multi_user", {{USER_PROCESS, 0}, {RUN_LVL, '3'}}, 3},
        UtmpCase{"halt", {{RUN_LVL, '0'}}, 0}, UtmpCase{"nine", {{RUN_LVL, '9'}}, 9},
        UtmpCase{"last_record_counts", {{RUN_LVL, '5'}, {USER_PROCESS, 0}, {RUN_LVL, '1'}}, 1},
        UtmpCase{"not_a_digit", {{RUN_LVL, 'x'}}, kRunlevelNotADigit},
        UtmpCase{"no_runlevel_record", {{USER_PROCESS, 0}, {BOOT_TIME, 0}}, kUnknown},
        // An empty database must not read as runlevel 0 (halt).
        UtmpCase{"empty_database", {}, kUnknown}),
    [](const ::testing::TestParamInfo<UtmpCase>& info) { return std::string(info.param.name); });

// A missing file and a null path both give a negative result.
TEST(UtmpRunlevel, MissingDatabaseIsUnknown) {
    ScratchDir dir;
    EXPECT_LT(GetCurrentRunlevelFromUtmpFile((dir.path() + "/absent").c_str()), 0);
    EXPECT_LT(GetCurrentRunlevelFromUtmpFile(nullptr), 0);
}

struct ProgramCase {
    const char* name;
    const char* script;
    int expected;
};

class RunlevelProgramTest : public ::testing::TestWithParam<ProgramCase> {};

// Exit codes 0 to 9 are the runlevel; 10 and above, or death by a signal, give -1. The streams
// script exits 7 if any of descriptors 0 to 2 is not /dev/null, so its 4 shows that all three are.
TEST_P(RunlevelProgramTest, ExitCodeBelowTenIsTheRunlevel) {
    ScratchDir dir;
    const std::string program = dir.Write("cxgetrunlvl", GetParam().script, 0755);
    EXPECT_EQ(GetCurrentRunlevelFromProgram(program.c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RunlevelProgramTest,
    ::testing::Values(ProgramCase{"exits_3", "#!/bin/sh\nexit 3\n", 3},
                      ProgramCase{"exits_0", "#!/bin/sh\nexit 0\n", 0},
                      ProgramCase{"exits_9", "#!/bin/sh\nexit 9\n", 9},
                      ProgramCase{"exits_10", "#!/bin/sh\nexit 10\n", -1},
                      ProgramCase{"exits_12", "#!/bin/sh\nexit 12\n", -1},
                      ProgramCase{"killed_by_signal", "#!/bin/sh\nkill -KILL $$\nexit 3\n", -1},
                      // The program's standard streams are all "/dev/null".
                      ProgramCase{"streams_on_dev_null",
                                  "#!/bin/sh\nfor fd in 0 1 2; do\n"
                                  "  [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 7\n"
                                  "done\nexit 4\n",
                                  4}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// When the program cannot run, -1 comes back and errno is kept: ENOENT for a missing file, EACCES
// for mode 0644, EINVAL for null. errno is cleared before each call so an earlier value cannot
// pass the check.
TEST(RunlevelProgram, UnrunnableProgramKeepsItsErrno) {
    ScratchDir dir;
    errno = 0;
    EXPECT_EQ(GetCurrentRunlevelFromProgram((dir.path() + "/absent").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    const std::string notExecutable = dir.Write("plain", "#!/bin/sh\nexit 3\n", 0644);
    errno = 0;
    EXPECT_EQ(GetCurrentRunlevelFromProgram(notExecutable.c_str()), -1);
    EXPECT_EQ(errno, EACCES);

    errno = 0;
    EXPECT_EQ(GetCurrentRunlevelFromProgram(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Method doubles: each records that it was called and answers its configured value.
std::vector<std::string> gCalls;
int gAnswers[3];
int FirstMethod() {
    // The comma operator records the call first, then yields the configured answer.
    return gCalls.push_back("first"), gAnswers[0];
}
int SecondMethod() {
    return gCalls.push_back("second"), gAnswers[1];
}
int DaemonMethod() {
    return gCalls.push_back("daemon"), gAnswers[2];
}
// Names and functions in calling order. The third entry is marked true, and the table expects it
// to be skipped when the daemon is not allowed.
const RunlevelMethod kDoubles[] = {
    {"UTMP", FirstMethod, false}, {"Systemd", SecondMethod, false}, {"Daemon", DaemonMethod, true}};

struct OrderCase {
    const char* name;
    int answers[3];
    bool allowDaemon;
    std::vector<std::string> calls;
    int expected;
};

class RunlevelOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Methods are called in order until one gives a non-negative runlevel; 0 counts as an answer. When
// all are negative, the last value tried is returned: {-2, -256, -7} gives -7. With the daemon not
// allowed, the second method's -1 is the answer.
TEST_P(RunlevelOrderTest, StopsAtTheFirstKnownRunlevel) {
    const OrderCase& c = GetParam();
    gCalls.clear();
    std::copy(c.answers, c.answers + 3, gAnswers);
    EXPECT_EQ(GetCurrentRunlevelFrom(kDoubles, 3, c.allowDaemon), c.expected);
    EXPECT_EQ(gCalls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RunlevelOrderTest,
    ::testing::Values(
        OrderCase{"utmp_answers", {3, 5, 2}, true, {"first"}, 3},
        OrderCase{"utmp_zero_is_an_answer", {0, 5, 2}, true, {"first"}, 0},
        OrderCase{"program_answers", {-2, 3, 5}, true, {"first", "second"}, 3},
        OrderCase{"daemon_answers", {-2, -1, 5}, true, {"first", "second", "daemon"}, 5},
        OrderCase{"daemon_not_allowed", {-2, -1, 5}, false, {"first", "second"}, -1},
        OrderCase{
            "all_unknown_gives_last", {-2, -256, -7}, true, {"first", "second", "daemon"}, -7}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(MultiUserRunlevel, OnlyTwoToFive) {
    int redetections = 0;
    // Static, so the lambda can reach the counter without a capture.
    static int* counter;
    counter = &redetections;
    auto never = [](bool) { return ++*counter, 3; };
    // Only runlevels 2 to 5 are multi-user. Non-negative values, 40 and 1000 included, never cause
    // a new detection.
    const bool expected[10] = {false, false, true, true, true, true, false, false, false, false};
    for (int runlevel = 0; runlevel < 10; ++runlevel)
        EXPECT_EQ(IsMultiUserRunlevel(runlevel, never), expected[runlevel]) << runlevel;
    EXPECT_FALSE(IsMultiUserRunlevel(40, never));
    EXPECT_FALSE(IsMultiUserRunlevel(1000, never));
    EXPECT_EQ(redetections, 0);
}

// A negative runlevel is detected once more, with the daemon allowed, and the new value is judged:
// 3 is multi-user, while -256 and 1 are not.
TEST(MultiUserRunlevel, NegativeRunlevelIsDetectedOnceMore) {
    static std::vector<bool> daemonAllowed;
    static int answer;
    auto again = [](bool allowDaemon) { return daemonAllowed.push_back(allowDaemon), answer; };

    daemonAllowed.clear();
    answer = 3;
    EXPECT_TRUE(IsMultiUserRunlevel(-1, again));
    EXPECT_EQ(daemonAllowed, std::vector<bool>{true});

    daemonAllowed.clear();
    answer = -256;
    EXPECT_FALSE(IsMultiUserRunlevel(-2, again));
    EXPECT_EQ(daemonAllowed, std::vector<bool>{true});

    daemonAllowed.clear();
    answer = 1;
    EXPECT_FALSE(IsMultiUserRunlevel(-1, again));
}

// Daemon link doubles.
int gTriesSeen;
int gAvailability;
int gQueries;
int Availability(int tries) {
    return gTriesSeen = tries, gAvailability;
}
int QueryThree() {
    return ++gQueries, 3;
}
int QueryNotFound() {
    ++gQueries;
    // ZFW_THROW raises the named exception type, so the function returns no value.
    ZFW_THROW(zfw::NotFoundException, 0, "cxd can't retrieve runlevel (errno=%d).", 5);
}
int QuerySystemFailure() {
    ++gQueries;
    ZFW_THROW(zfw::SystemException, 0, "%s", "request failed");
}
int QueryOther() {
    ++gQueries;
    throw 7;
}

struct DaemonCase {
    const char* name;
    int availability;
    int (*query)();
    int expected;
    int queries;
};

class DaemonRunlevelTest : public ::testing::TestWithParam<DaemonCase> {};

// Only availability 0 leads to a query. For 1 or 2 nothing is asked and -1 is returned. Any
// exception from the query, a non-zfw one too, also gives -1. The tries count 4 is passed through
// unchanged.
TEST_P(DaemonRunlevelTest, AsksOnlyAnAvailableDaemon) {
    const DaemonCase& c = GetParam();
    gAvailability = c.availability;
    gQueries = 0;
    gTriesSeen = -1;
    CxdRunlevelLink link;
    link.checkAvailable = Availability;
    link.queryRunlevel = c.query;
    EXPECT_EQ(GetCurrentRunlevelFromCxdWith(link, 4), c.expected);
    EXPECT_EQ(gTriesSeen, 4);
    EXPECT_EQ(gQueries, c.queries);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DaemonRunlevelTest,
    ::testing::Values(DaemonCase{"available", 0, QueryThree, 3, 1},
                      DaemonCase{"stopped_by_administrator", 1, QueryThree, -1, 0},
                      DaemonCase{"unreachable", 2, QueryThree, -1, 0},
                      DaemonCase{"not_found", 0, QueryNotFound, -1, 1},
                      DaemonCase{"system_failure", 0, QuerySystemFailure, -1, 1},
                      DaemonCase{"unknown_exception", 0, QueryOther, -1, 1}),
    [](const ::testing::TestParamInfo<DaemonCase>& info) { return std::string(info.param.name); });

TEST(DaemonRunlevel, WithoutALinkTheDaemonIsUnreachable) {
    // A default link has no functions set, and the result is -1, the same as for an unreachable
    // daemon.
    EXPECT_EQ(GetCurrentRunlevelFromCxdWith(CxdRunlevelLink{}, 0), -1);
}

// A runnable script in a scratch directory is not an rc script, and neither are the empty string,
// null or a missing path.
TEST(RcScript, OutsideTheRcLocationsNothingIsAnRcScript) {
    ScratchDir dir;
    const std::string script = dir.Write("network", "#!/bin/sh\n", 0755);
    EXPECT_FALSE(IsRcScript(script.c_str()));
    EXPECT_FALSE(IsRcScript(""));
    EXPECT_FALSE(IsRcScript(nullptr));
    EXPECT_FALSE(IsRcScript((dir.path() + "/absent").c_str()));
}

}  // namespace
