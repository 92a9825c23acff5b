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

// What a password prompt echoes for typed keys: asterisks, and backspace-blank-backspace to
// take one back. Such output answers the prompt; it does not replace it.
bool IsPasswordEcho(const char* data, size_t n) {
    bool echo = false;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '*' || data[i] == '\b') echo = true;
        else if (data[i] != ' ') return false;
    }
    return echo;
}

}  // namespace

void TrackOutputForPrompt(const char* data, size_t n) {
    if (!gSession.auditStdin) return;
    if (gSession.promptDetected && IsPasswordEcho(data, n)) return;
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

bool MaskingAllowedForLine(bool shellGroupInForeground) {
    if (!shellGroupInForeground) return true;
    // The shell's own prompt can be made to look like a password prompt (PS1): of its lines no
    // two in a row are masked, so a session can never hide all of its command lines.
    return !gSession.shellLineMasked;
}

void NoteInputLine(bool shellGroupInForeground, bool masked) {
    if (shellGroupInForeground) gSession.shellLineMasked = masked;
}
