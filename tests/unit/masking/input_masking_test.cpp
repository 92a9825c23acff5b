/*
 * Tests the prompt tracking that decides when a typed line should be masked. Output is fed to
 * TrackOutputForPrompt and keystrokes to TrackInputForPrompt, and the results land in
 * gSession.promptDetected and gSession.maskNextInput. Before each test the fixture resets
 * gSession's store and auditStdin flag and sets up the prompt patterns, and it releases them
 * afterwards. Tests that reconfigure call SetUpPromptPatterns again inside a ScopedSessionProps
 * scope, so that cxsh.auditstdin settings take effect.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "masking.h"
#include "masking_fixtures.h"
#include "session_state.h"

namespace {

class InputMaskingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both fields are reset first, so the patterns are built with no store and with auditing
        // on, whatever an earlier test left behind.
        gSession.props = nullptr;
        gSession.auditStdin = true;
        SetUpPromptPatterns();
    }
    void TearDown() override {
        ReleasePromptPatterns();
        gSession.props = nullptr;
        gSession.auditStdin = true;
    }
};

// One relay event and the prompt state expected right after it.
struct Step {
    // promptDetected and maskNextInput are the gSession values expected right after this event.
    enum Kind { OUTPUT, INPUT } kind;
    std::string data;
    bool promptDetected;
    bool maskNextInput;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class PromptStateTest : public InputMaskingTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PromptStateTest, FollowsTheRelayEvents) {
    int index = 0;
    for (const Step& step : GetParam().steps) {
        if (step.kind == Step::OUTPUT) {
            TrackOutputForPrompt(step.data.data(), step.data.size());
        } else {
            TrackInputForPrompt(step.data.data(), step.data.size());
        }
        // Both flags are checked after every event, and the index in the message names the failing
        // step.
        EXPECT_EQ(gSession.promptDetected, step.promptDetected) << "step " << index;
        EXPECT_EQ(gSession.maskNextInput, step.maskNextInput) << "step " << index;
        ++index;
    }
}

const Step::Kind OUT = Step::OUTPUT;
const Step::Kind IN = Step::INPUT;

// The scenarios show the state changes. Prompt output sets promptDetected, and keys without a
// carriage return keep it set. A carriage return clears it and sets maskNextInput, and later
// output clears that again. A line feed, or a carriage return after a zero byte, is not Enter. A
// key typed between prompt fragments empties the buffer, so a trailing ": " completes nothing.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, PromptStateTest,
    ::testing::Values(
        Scenario{"sudo_prompt_keys_then_enter",
                 {{OUT, "[sudo] password for alice: ", true, false},
                  {IN, "s", true, false},
                  {IN, "3cr", true, false},
                  {IN, "et\r", false, true}}},
        Scenario{"whole_password_with_enter_in_one_chunk",
                 {{OUT, "Password:", true, false}, {IN, "hunter2\r", false, true}}},
        Scenario{"prompt_over_two_chunks",
                 {{OUT, "Pass", false, false}, {OUT, "word: ", true, false}, {IN, "pw\r", false, true}}},
        Scenario{"colon_followed_by_more_text_does_not_arm",
                 {{OUT, "Password:\nLast login: today", false, false}, {IN, "ls\r", false, false}}},
        Scenario{"key_typed_after_prompt_text_empties_buffer",
                 {{OUT, "Password", false, false}, {IN, "a", false, false}, {OUT, ": ", false, false}}},
        Scenario{"output_after_enter_cancels_pending_mask",
                 {{OUT, "Password:", true, false}, {IN, "\r", false, true}, {OUT, "\r\nwrong\r\n", false, false}}},
        Scenario{"enter_without_prompt_masks_nothing", {{OUT, "$ ", false, false}, {IN, "ls\r", false, false}}},
        Scenario{"carriage_return_after_zero_byte_is_not_enter",
                 {{OUT, "Password: ", true, false}, {IN, std::string("a\0\r", 3), true, false}}},
        Scenario{"line_feed_is_not_enter", {{OUT, "Password: ", true, false}, {IN, "pw\n", true, false}}},
        Scenario{"second_prompt_after_masked_line",
                 {{OUT, "Password: ", true, false},
                  {IN, "one\r", false, true},
                  {OUT, "\r\n", false, false},
                  {OUT, "Verify password: ", true, false},
                  {IN, "one\r", false, true}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(InputMaskingTest, AuditStdinOffTracksNothing) {
    {
        // The store exists only for this scope, so the setting is read by SetUpPromptPatterns
        // alone.
        ScopedSessionProps props("cxsh.auditstdin = false\n");
        SetUpPromptPatterns();
    }
    EXPECT_FALSE(gSession.auditStdin);
    TrackOutputForPrompt("Password: ", 10);
    EXPECT_FALSE(gSession.promptDetected);
    gSession.promptDetected = true;  // even a stale flag is left to the relay
    TrackInputForPrompt("pw\r", 3);
    EXPECT_TRUE(gSession.promptDetected);
    EXPECT_FALSE(gSession.maskNextInput);
}

TEST_F(InputMaskingTest, SitePromptFromExceptArmsMasking) {
    {
        ScopedSessionProps props("cxsh.auditstdin.except = 'Enter PIN[^:]*:[[:space:]]*$'\n");
        SetUpPromptPatterns();
    }
    // The count is 2: the site pattern plus the built-in one.
    EXPECT_EQ(gSession.promptPatterns->buffer.PatternCount(), 2u);
    TrackOutputForPrompt("Enter PIN for token 7: ", 23);
    EXPECT_TRUE(gSession.promptDetected);
    TrackInputForPrompt("1234\r", 5);
    EXPECT_TRUE(gSession.maskNextInput);
    // The built-in pattern still works beside it.
    TrackOutputForPrompt("Password: ", 10);
    EXPECT_TRUE(gSession.promptDetected);
}

TEST_F(InputMaskingTest, InvalidExceptPatternIsIgnored) {
    {
        ScopedSessionProps props("cxsh.auditstdin.except = 'Enter (PIN:'\n");
        SetUpPromptPatterns();
    }
    // The unclosed group fails to compile, so only the built-in pattern remains and the site text
    // itself is never detected.
    EXPECT_EQ(gSession.promptPatterns->buffer.PatternCount(), 1u);
    TrackOutputForPrompt("Enter (PIN:", 11);
    EXPECT_FALSE(gSession.promptDetected);
    TrackOutputForPrompt("Password: ", 10);
    EXPECT_TRUE(gSession.promptDetected);
}

TEST_F(InputMaskingTest, TrackingBeforeSetUpUsesTheBuiltInPattern) {
    ReleasePromptPatterns();
    ASSERT_EQ(gSession.promptPatterns, nullptr);
    // An empty pattern list would match anything and withhold every key typed.
    TrackOutputForPrompt("$ ", 2);
    EXPECT_FALSE(gSession.promptDetected);
    TrackOutputForPrompt("Password: ", 10);
    EXPECT_TRUE(gSession.promptDetected);
}

}  // namespace
