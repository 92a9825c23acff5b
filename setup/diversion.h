// The package manager's diversion of a shell on Debian-family hosts: a later upgrade of the
// shell's package writes the new program to the diverted name (the real program's place), so
// the shell stays audited.
#pragma once

#include <string>

// True on a Debian-family host (by the operating-system detection) with dpkg-divert present.
bool UsesDiversions();
// Registers a local diversion of shell to divertTo, moving no file. Throws SetupError.
void AddDiversion(const std::string& shell, const std::string& divertTo);
// Removes the local diversion of shell, moving no file; nothing when there is none.
void RemoveDiversion(const std::string& shell);
// Where the package manager puts shell: divertTo when diverted, else shell itself.
std::string DivertedName(const std::string& shell);
