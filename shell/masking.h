// Keeps passwords and other sensitive text out of the audit copy of the session. Only what goes to
// the backend is changed; the user and the child always see the real bytes.
//
// Input masking: recent child output is kept in a DataBuffer and tested against prompt patterns.
// While a prompt is pending, typed input is withheld from the audit; the chunk holding Enter is
// audited as kMaskedInputText. Output masking: configured expressions overwrite their matches with
// '*' in the audit copy of standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "data_buffer.h"

// What the audit receives in place of the input chunk that ends a password.
extern const char* const kMaskedInputText;  // "xxxxxxxx\r"
constexpr size_t kMaskedInputLength = 9;

// Bytes requested for the session's DataBuffer (it keeps the last 255 of them).
constexpr int kPromptBufferSize = 256;

// The built-in prompt pattern, always tried first.
extern const char* const kDefaultPromptPattern;

// The session's prompt tracking (gSession.promptPatterns).
struct PromptPatterns {
    DataBuffer buffer{kPromptBufferSize};
};

// Reads "cxsh.auditstdin" into gSession.auditStdin and builds gSession.promptPatterns from the
// built-in pattern and "cxsh.auditstdin.except" (gSession.props; null answers defaults).
void SetUpPromptPatterns();
// Reads "cxsh.auditstdin" only; the patterns are compiled when the relay first tracks a prompt,
// so a start that drops out never compiles them.
void ReadPromptSettings();
// Frees gSession.promptPatterns and clears the prompt flags.
void ReleasePromptPatterns();
// Adds one prompt pattern to gSession.promptPatterns (creating it when needed); an expression that
// does not compile is logged and ignored. Returns true when it was added.
bool AddPromptPattern(const char* text);
// gSession.promptPatterns, built from the built-in and configured patterns when not set up yet.
PromptPatterns& SessionPromptPatterns();

// A chunk that is not the user's input to the child (child output, /dev/tty input): appended to the
// DataBuffer; a prompt match sets gSession.promptDetected, no match clears both prompt flags.
// Does nothing when gSession.auditStdin is false.
void TrackOutputForPrompt(const char* data, size_t n);
// A chunk of the user's input to the child: empties the DataBuffer; a carriage return (before the
// first zero byte) while a prompt is pending turns promptDetected into maskNextInput.
// Does nothing when gSession.auditStdin is false. While gSession.promptDetected stays set the
// caller must not audit the chunk.
void TrackInputForPrompt(const char* data, size_t n);
// Whether a line typed at a detected prompt may be masked: always for a program the shell
// started; for the shell's own process group only when its previous line was not masked.
bool MaskingAllowedForLine(bool shellGroupInForeground);
// Notes how a line (a chunk holding Enter) went to the audit.
void NoteInputLine(bool shellGroupInForeground, bool masked);

// Reads "cxsh.obfuscate.regex" and "cxsh.obfuscate.pattern" and compiles the expressions.
void LoadOutputMasking();
// The same from given lists (items of "cxsh.obfuscate.regex" and "cxsh.obfuscate.pattern").
void SetOutputMasking(const std::vector<std::string>& regexItems,
                      const std::vector<std::string>& patternItems);
// Simple patterns (A a D n d s _ , ( ) - .) to extended expressions; invalid ones are dropped.
std::vector<std::string> ConvertPatternToRegex(const std::vector<std::string>& patterns);
// Overwrites every match of the output expressions in chunk[0..n) with '*'.
void MaskOutputData(char* chunk, size_t n);
// Frees the compiled output expressions.
void ReleaseOutputMasking();

// State of the output masking, for the driver's log and for tests.
bool OutputMaskingEnabled();
// The expression texts in the order they are applied (after the merge of converted patterns).
const std::vector<std::string>& OutputMaskingTexts();
size_t OutputMaskingCompiledCount();
