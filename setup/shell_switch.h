// Steps shared by enable and disable: every change is made so that the shell's path names a
// working program at every instant (a new entry is built beside it and renamed into place).
#pragma once

#include <string>

// Checks the administrator's SHELL argument: an absolute path. Throws UsageError.
void CheckShellArgument(const std::string& shell);
// Makes link a symbolic link to target, replacing whatever is there in one rename.
void PlaceSymbolicLink(const std::string& target, const std::string& link);
// Puts the file existing at from also at to (a hard link), then renames it over to: to names the
// very same file (inode, owner, mode) as from.
void PlaceHardLink(const std::string& from, const std::string& to);
// Removes the "zcxx" entries of shell that point to its real program, and each link directory
// left empty.
void RemoveLinkDirectoryEntries(const std::string& shell);
// Starts of the shell that were under way when it changed may still need the real program and its
// entries for a moment; this waits that moment out.
void LetStartsInFlightFinish();
