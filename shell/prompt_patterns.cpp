#include <memory>

#include "cxsh_log.h"
#include "masking.h"
#include "props/properties2.h"
#include "session_state.h"

const char* const kDefaultPromptPattern =
    "(password[[:alnum:][:blank:][:punct:]]*:[[:space:]]*$)|"
    "(verify[[:alnum:][:blank:][:punct:]]*:[[:space:]]*$)|"
    "(Your answer is[[:space:]]*:[[:space:]]*$)";

namespace {

void BuildPromptPatterns() {
    ReleasePromptPatterns();
    gSession.promptPatterns = new PromptPatterns;
    // Each of its alternatives ends in ':' and white space up to the end of the text.
    gSession.promptPatterns->buffer.AddPatternEndingIn(kDefaultPromptPattern, ':');
    const char* extra = getPropertyWithDefault(gSession.props, "cxsh.auditstdin.except", "", nullptr);
    if (extra != nullptr && extra[0] != '\0') AddPromptPattern(extra);
}

}  // namespace

void SetUpPromptPatterns() {
    ReadPromptSettings();
    BuildPromptPatterns();
}

void ReadPromptSettings() {
    gSession.auditStdin = getBool(gSession.props, "cxsh.auditstdin", true, nullptr);
    ReleasePromptPatterns();
}

void ReleasePromptPatterns() {
    delete gSession.promptPatterns;
    gSession.promptPatterns = nullptr;
    gSession.promptDetected = false;
    gSession.maskNextInput = false;
}

bool AddPromptPattern(const char* text) {
    if (text == nullptr) return false;
    if (gSession.promptPatterns == nullptr) gSession.promptPatterns = new PromptPatterns;
    return gSession.promptPatterns->buffer.AddPattern(text);
}

PromptPatterns& SessionPromptPatterns() {
    // Tracking before set-up must not run on an empty list: an empty list matches everything and
    // would withhold all typed input.
    if (gSession.promptPatterns == nullptr) BuildPromptPatterns();
    return *gSession.promptPatterns;
}
