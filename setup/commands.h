// The tool's commands. Each takes the words after its name, prints full sentences for people (or
// one JSON object) and returns the exit status; a wrong command line throws UsageError, a refusal
// SetupError.
#pragma once

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

int InstallCommand(const Arguments& args);
int EnableCommand(const Arguments& args);
int DisableCommand(const Arguments& args);
int StatusCommand(const Arguments& args);
int ExplainCommand(const Arguments& args);
int ConfigCommand(const Arguments& args);

// The usage text of the whole tool.
const char* UsageText();
