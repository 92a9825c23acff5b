/*
 * Maintains the CX_AUDIT, CX_CXSH_DEPTH, CX_SESSION_ID and SHELL entries of the environment array
 * handed to the real shell. Entries are swapped by pointer, never written in place. Every
 * replacement text and expanded array lives in a store that is never freed, so pointers placed in
 * envp stay valid until exit. ExpandEnvironment must run before the setters: they only replace the
 * first matching entry, so a marker missing from the array stays missing.
 */
#include "env_markers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "cxsh_log.h"
#include "real_shell.h"
#include "session_state.h"

namespace {

// Texts and arrays handed to an environment must outlive every reader, atexit handlers
// included, so they are kept in stores that are never destroyed.
std::deque<std::string>& OwnedTexts() {
    static auto* texts = new std::deque<std::string>;
    return *texts;
}

// A deque, unlike a vector, never moves existing elements when one is appended, so earlier char*
// into its strings and arrays stay valid.
std::deque<std::vector<char*>>& OwnedArrays() {
    static auto* arrays = new std::deque<std::vector<char*>>;
    return *arrays;
}

char* OwnText(std::string text) {
    OwnedTexts().push_back(std::move(text));
    // The pointer is to the stored string's own buffer, which stays put because the stored string
    // is never changed afterwards.
    return &OwnedTexts().back()[0];
}

bool BeginsWith(const char* entry, const char* prefix) {
    // Only the prefix's length is compared, so "SHELL=" matches "SHELL=/bin/sh" but not
    // "SHELLX=1".
    return strncmp(entry, prefix, strlen(prefix)) == 0;
}

// Replaces the first entry beginning with `prefix` by `text`; returns the new entry or null.
// The old entry is never written to: an inherited "CX_AUDIT=" has no room for a digit.
char* ReplaceEntry(char** envp, const char* prefix, std::string text, bool traceEntries) {
    if (envp == nullptr) return nullptr;
    for (char** entry = envp; *entry != nullptr; ++entry) {
        if (traceEntries) CxLog(CXL_TRACE, "Read %s in envp", *entry);
        if (BeginsWith(*entry, prefix)) {
            *entry = OwnText(std::move(text));
            return *entry;
        }
    }
    return nullptr;
}

}  // namespace

bool IsSessionIdText(const char* text) {
    // Checks the exact shape: 36 characters, '-' at indexes 8, 13, 18 and 23, and hexadecimal
    // digits everywhere else; a null, empty or shorter text fails.
    if (text == nullptr || strlen(text) != 36) return false;
    for (int i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

void ExpandEnvironment(char*** envp) {
    const char* audit = getenv(kAuditMarker);
    const char* depth = getenv(kDepthMarker);
    const char* sessionId = getenv(kSessionIdMarker);
    if (IsSessionIdText(sessionId)) CxLog(CXL_DEBUG, "CX_SESSION_ID is already as <%s>", sessionId);
    // With all three markers already present, *envp is left as the caller's array.
    if (audit != nullptr && depth != nullptr && sessionId != nullptr) return;
    try {
        size_t count = 0;
        while (*envp != nullptr && (*envp)[count] != nullptr) ++count;
        OwnedArrays().emplace_back();
        std::vector<char*>& expanded = OwnedArrays().back();
        // count + 4 leaves room for up to three added markers and the terminating null.
        expanded.reserve(count + 4);
        // Only the pointers are copied; the strings of the old entries are shared, not duplicated.
        expanded.assign(*envp, *envp + count);
        if (audit == nullptr) expanded.push_back(OwnText(std::string(kAuditMarker) + "=0"));
        if (depth == nullptr) expanded.push_back(OwnText(std::string(kDepthMarker) + "=1"));
        if (sessionId == nullptr) expanded.push_back(OwnText(std::string(kSessionIdMarker) + "="));
        expanded.push_back(nullptr);
        *envp = expanded.data();
    } catch (const std::bad_alloc&) {
        CxLog(CXL_ERROR, "Memory allocation error while expanding environment.");
        exit(1);
    }
}

// Without an inherited CX_CXSH_DEPTH it does nothing, which leaves the "=1" entry
// ExpandEnvironment appended. Otherwise GetExecDepth's value plus one is written both to the own
// environment and to gSession.envp, so a nested start below this one sees the larger depth.
void IncrementExecDepth() {
    if (getenv(kDepthMarker) == nullptr) return;
    const std::string value = std::to_string(static_cast<long long>(GetExecDepth()) + 1);
    setenv(kDepthMarker, value.c_str(), 1);
    ReplaceEntry(gSession.envp, "CX_CXSH_DEPTH=", std::string(kDepthMarker) + "=" + value, false);
}

void SetAuditMarker(char** envp, int value) {
    CxLog(CXL_TRACE, "Change CX_AUDIT to indicate the session is audited");
    // A value outside 0 to 9 is written as 0, so the entry always holds one digit: 4 gives
    // "CX_AUDIT=4", and 12 gives "CX_AUDIT=0".
    const char digit = static_cast<char>('0' + (value >= 0 && value <= 9 ? value : 0));
    if (const char* entry =
            ReplaceEntry(envp, "CX_AUDIT=", std::string(kAuditMarker) + "=" + digit, true))
        CxLog(CXL_DEBUG, "Setting environment variable: %s", entry);
}

void SetSessionIdMarker(char** envp, const char* sessionId) {
    // A null id is written as an empty value, "CX_SESSION_ID=".
    const char* id = sessionId != nullptr ? sessionId : "";
    CxLog(CXL_DEBUG, "update CX_SESSION_ID to %s", id);
    ReplaceEntry(envp, "CX_SESSION_ID=", std::string(kSessionIdMarker) + "=" + id, true);
}

void SetShellVariable(char** envp) {
    // The entry becomes "SHELL=" followed by gSession.realShell, so realShell must already be set
    // when this is called.
    if (const char* entry = ReplaceEntry(envp, "SHELL=", "SHELL=" + gSession.realShell, false))
        CxLog(CXL_DEBUG, "Setting environment variable: %s", entry);
}
