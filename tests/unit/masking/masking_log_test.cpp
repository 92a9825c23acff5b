// Secrets seen by the masking code must not reach the client log, even at TRACE.
#include <gtest/gtest.h>

#include <string>

#include "masking.h"
#include "masking_fixtures.h"
#include "session_state.h"

namespace {

TEST(MaskingLogTest, TypedSecretsAndMaskedOutputStayOutOfTheTraceLog) {
    ScopedTraceLog log;
    gSession.props = nullptr;
    gSession.auditStdin = true;
    SetUpPromptPatterns();
    SetOutputMasking({"acct [0-9]+"}, {});

    TrackOutputForPrompt("[sudo] password for alice: ", 27);
    TrackInputForPrompt("hunter2", 7);
    TrackInputForPrompt("\r", 1);
    // Keys read from /dev/tty count as output for prompt tracking and pass through the DataBuffer.
    TrackOutputForPrompt("Password: ", 10);
    TrackOutputForPrompt("ttysecret9", 10);
    std::string chunk = "acct 99887766\r\n";
    MaskOutputData(&chunk[0], chunk.size());

    std::string text = log.Text();
    EXPECT_NE(text.find("checking patterns"), std::string::npos) << "the TRACE log was not written";
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("ttysecret9"), std::string::npos);
    EXPECT_EQ(text.find("99887766"), std::string::npos);

    ReleasePromptPatterns();
    SetOutputMasking({}, {});
}

TEST(MaskingLogTest, InvalidSitePatternIsReportedWithItsText) {
    ScopedTraceLog log;
    {
        ScopedSessionProps props("cxsh.auditstdin.except = 'Code (:'\n");
        SetUpPromptPatterns();
    }
    EXPECT_NE(log.Text().find("Code (: is not a valid extended regular expression. Pattern ignored."),
              std::string::npos)
        << log.Text();
    ReleasePromptPatterns();
}

}  // namespace
