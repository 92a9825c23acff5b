/*
 * Pins the fatal notice that FormatFatalNotice builds for each FatalKind. The parameterised cases
 * pass "-bash" as the invoked name and "/bin/bash" as the resolved shell and compare the whole
 * string, so each expected text is a kind-specific opening followed by the shared tail kTailFor.
 * Two further tests check the Undetermined kind by its pieces and the length cap.
 */
#include <gtest/gtest.h>

#include "fatal_notice.h"

namespace {

// The ending shared by every expected notice in the table; it names the invoked program twice, so
// it only fits cases that pass "-bash".
const char kTailFor[] =
    "or to manually disable auditing.  Note that as auditing for -bash is currently broken, it is "
    "recommended that you avoid execution of any scripts which are interpreted by -bash.\n\n Corvix "
    "tries to maintain a backup copy of the default system shell, while this shell is not currently "
    "available, you may be able to mount the appropriate filesystem to retrieve and use that copy in "
    "recovery operations.  Copies are kept in the following locations: "
    "/usr/share/zandrelpq/bin/cx.emergency.shell and /etc/zandrelcx/cx.emergency.shell";

// withPrompt selects the wording announcing an emergency prompt; missing is the path reported as
// not found in the Missing text; depth is the level count shown in the Nested text.
struct NoticeCase {
    FatalKind kind;
    bool withPrompt;
    const char* missing;
    int depth;
    std::string expected;
};

class FatalNoticeText : public ::testing::TestWithParam<NoticeCase> {};

// EXPECT_EQ on whole strings means any change of spacing fails, including the two spaces some
// sentences end with.
TEST_P(FatalNoticeText, IsByteForByte) {
    const NoticeCase& c = GetParam();
    EXPECT_EQ(FormatFatalNotice(c.kind, c.withPrompt, "-bash", "/bin/bash", c.missing, c.depth), c.expected);
}

// With withPrompt false the opening reads "Please contact your administrator to"; with it true
// that becomes the emergency prompt sentence followed by "Please use this prompt to". Missing
// alone adds the clause about changing execute permissions.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FatalNoticeText,
    ::testing::Values(
        NoticeCase{FatalKind::Missing, false, "/bin/zcxx/bash", 0,
                   std::string("Corvix was run as -bash and determined that the real executable to run is "
                               "/bin/bash, however /bin/zcxx/bash does not seem to exist, or the current user "
                               "does not have appropriate execute permissions to start it. Please contact your "
                               "administrator to either replace /bin/bash with a known good shell binary (for "
                               "instance: from media, backups or network), modify the execute permissions on "
                               "/bin/bash, ") +
                       kTailFor},
        NoticeCase{FatalKind::Missing, true, "/bin/bash", 0,
                   std::string("Corvix was run as -bash and determined that the real executable to run is "
                               "/bin/bash, however /bin/bash does not seem to exist, or the current user does not "
                               "have appropriate execute permissions to start it. Corvix will now provide an "
                               "emergency prompt.  Please use this prompt to either replace /bin/bash with a known "
                               "good shell binary (for instance: from media, backups or network), modify the "
                               "execute permissions on /bin/bash, ") +
                       kTailFor},
        NoticeCase{FatalKind::Nested, false, "", 257,
                   std::string("Corvix was run as -bash and determined that the real executable to run is "
                               "/bin/bash, however execution of /bin/bash has caused a nested execution of the "
                               "Corvix shell 257 levels deep. Please contact your administrator to either "
                               "replace /bin/bash with a known good shell binary (for instance: from media, "
                               "backups or network), ") +
                       kTailFor},
        NoticeCase{FatalKind::Self, true, "", 0,
                   std::string("Corvix was run as -bash and determined that the real executable to run is "
                               "/bin/bash, however /bin/bash is either a link to zcxsh, or a copy of zcxsh.  As a "
                               "result, execution of /bin/bash would cause an infinite loop. Corvix will now "
                               "provide an emergency prompt.  Please use this prompt to either replace /bin/bash "
                               "with a known good shell binary (for instance: from media, backups or network), ") +
                       kTailFor}));

// With an empty resolved path the invoked name "-ksh" fills every slot: the opening, the replace
// suggestion and both mentions in the tail. rfind with position 0 can only match at the start, so
// it tests for a prefix.
TEST(FatalNotice, UndeterminedNamesTheProgramEverywhere) {
    std::string text = FormatFatalNotice(FatalKind::Undetermined, false, "-ksh", "", "", 0);
    EXPECT_EQ(text.rfind("Corvix was run as -ksh and was unable to determined the real executable to run. "
                         "Please contact your administrator to either replace -ksh with",
                         0),
              0u);
    EXPECT_NE(text.find("auditing for -ksh is currently broken"), std::string::npos);
    EXPECT_NE(text.find("interpreted by -ksh."), std::string::npos);
}

// Two 1500-character names push the text far past the limit, and the result is exactly 2047
// characters long, so overlong text is cut rather than rejected.
TEST(FatalNotice, LongNamesAreCutAt2047Characters) {
    std::string longName(1500, 'x');
    std::string text = FormatFatalNotice(FatalKind::Self, true, longName, "/" + longName, "", 0);
    EXPECT_EQ(text.size(), 2047u);
}

}  // namespace
