// Fatal notices for an unusable real shell, and the emergency prompt that may follow them.
#pragma once

#include <string>
#include <vector>

enum class FatalKind { Undetermined, Nested, Missing, Self };

// True when the effective user is root, the user is always allowed, or always permitted.
bool MayUseEmergencyPrompt();
// Whether the notice for `kind` is followed by the emergency prompt: never for a failure the
// caller's own values brought about.
bool FatalNoticeOffersPrompt(FatalKind kind);
// Builds the notice text (at most 2047 characters). `missingPath` is used by Missing only.
std::string FormatFatalNotice(FatalKind kind, bool withPrompt, const std::string& programName,
                              const std::string& shell, const std::string& missingPath, int depth);
// Writes the notice to standard error and the log, then exits 1 or runs the emergency prompt.
[[noreturn]] void IssueFatalNotice(FatalKind kind, const std::string& shell,
                                   const std::string& missingPath, int depth);
// A minimal command loop without a shell and without auditing; never returns.
[[noreturn]] void EmergencyPrompt();
// Splits a prompt line into words: blanks and tabs separate, a backslash takes the next character.
std::vector<std::string> SplitPromptWords(const std::string& line);
