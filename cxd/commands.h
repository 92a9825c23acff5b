// The commands people run on the spool: list, replay, export and cat.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cxd {

// Each returns the exit status; `args` are the command's own arguments (after its name).
int ListCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out);
int ReplayCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out);
int ExportCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out);
int CatCommand(const std::string& spoolDir, const std::vector<std::string>& args, FILE* out);

// Writes an asciicast (version 2) of a record: a header line, then one [time, "o", text] line per
// piece of output and error output, with UTF-8 sequences kept whole across pieces.
bool WriteAsciicast(const std::string& recordPath, FILE* out, std::string* error);

// "@SECONDS", "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" (UTC) as microseconds since the epoch.
bool ParseSince(const std::string& text, uint64_t* timeUs);

}  // namespace cxd
