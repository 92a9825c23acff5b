// Environment markers that tell the real shell, and any zcxsh started below it, whether and how
// the session is audited, how deep zcxsh is nested and which audit session it belongs to.
#pragma once

constexpr char kAuditMarker[] = "CX_AUDIT";
constexpr char kDepthMarker[] = "CX_CXSH_DEPTH";
constexpr char kSessionIdMarker[] = "CX_SESSION_ID";

// Values of CX_AUDIT.
enum AuditMarkerValue : int {
    CX_AUDIT_UNDECIDED = 0,
    CX_AUDIT_AUDITED = 1,
    CX_AUDIT_NO_CHANNELS = 2,
    CX_AUDIT_BACKEND_SKIP = 3,
    CX_AUDIT_BACKEND_FAILED = 4,
    CX_AUDIT_NO_SPOOL_SPACE = 5,
    CX_AUDIT_SPOOL_LIMIT = 6,
    CX_AUDIT_NO_SIGNAL_PIPE = 7,
};

// When one of the three markers is missing from the own environment, replaces *envp by a copy
// that ends with the missing ones ("CX_AUDIT=0", "CX_CXSH_DEPTH=1", "CX_SESSION_ID="). Exits with
// status 1 when memory runs out.
void ExpandEnvironment(char*** envp);
// An inherited CX_CXSH_DEPTH becomes the nesting depth plus one, in the own environment and in
// gSession.envp.
void IncrementExecDepth();
// The first CX_AUDIT entry of envp takes the single digit `value` (0 to 7).
void SetAuditMarker(char** envp, int value);
// The first CX_SESSION_ID entry of envp takes `sessionId`.
void SetSessionIdMarker(char** envp, const char* sessionId);
// The first SHELL entry of envp names the session's real shell; nothing is added without one.
void SetShellVariable(char** envp);

// True for a 36-character identifier text: hexadecimal digits with '-' at 8, 13, 18 and 23.
bool IsSessionIdText(const char* text);
