#include <cstring>

#include "masking.h"
#include "session_state.h"

const char* const kMaskedInputText = "xxxxxxxx\r";

namespace {

// The relay treats a chunk as a zero-terminated string when it looks for Enter.
bool HoldsCarriageReturn(const char* data, size_t n) {
    size_t text = strnlen(data, n);
    return memchr(data, '\r', text) != nullptr;
}

}  // namespace

void TrackOutputForPrompt(const char* data, size_t n) {
    if (!gSession.auditStdin) return;
    DataBuffer& buffer = SessionPromptPatterns().buffer;
    buffer.Append(data, n);
    if (buffer.MatchesPrompt()) {
        gSession.promptDetected = true;
    } else {
        gSession.promptDetected = false;
        gSession.maskNextInput = false;
    }
}

void TrackInputForPrompt(const char* data, size_t n) {
    if (!gSession.auditStdin) return;
    SessionPromptPatterns().buffer.Clear();
    if (gSession.promptDetected && HoldsCarriageReturn(data, n)) {
        gSession.promptDetected = false;
        gSession.maskNextInput = true;
    }
}
