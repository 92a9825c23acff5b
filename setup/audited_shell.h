// A shell put under audit by the link method: the shell's path is a link to the reference copy,
// its real program is kept beside it under the real extension, and the "zcxx" link directories
// hold the entries zcxsh's validation needs for that real program.
#pragma once

#include <string>
#include <vector>

// The real extension of the configuration ("shell.real.extension").
std::string RealExtension();
// The real program of an audited shell: its path followed by the real extension.
std::string RealProgramOf(const std::string& shell);
// The "zcxx" entries zcxsh needs for the real program of shell, however the shell is reached:
// by its path, through another directory name of the same directory (such as /bin and /usr/bin
// of a merged /usr), by base name through PATH, or as the daemon's preferred shell. One entry
// per physical directory.
std::vector<std::string> LinkDirectoryEntries(const std::string& shell);
// Listed shells that are symbolic links to shell (such as /bin/rbash to bash). Once shell is a
// link to zcxsh they reach zcxsh too, so each gets a real program of its own name beside it (a
// link to shell's real program): the shell keeps starting under its own name (rbash is a
// restricted bash).
std::vector<std::string> AliasesOf(const std::string& shell);
// The aliases enable gave shell: listed symbolic links whose real program links to shell's.
std::vector<std::string> AuditedAliasesOf(const std::string& shell);
// True when two paths name the same directory entry, whatever names their directories go by
// (/bin/bash.cxaudit and /usr/bin/bash.cxaudit on a merged /usr).
bool SamePlace(const std::string& a, const std::string& b);
// True when path is a symbolic link naming the reference copy (whether or not that exists).
bool IsLinkToReferenceCopy(const std::string& path);
// True when path and its real program are one file: an enable that stopped before the switch.
bool IsHalfEnabled(const std::string& path);
// True when a path component is the link directory "zcxx".
bool IsInsideLinkDirectory(const std::string& path);

enum class ShellStateKind { Audited, NotAudited, Broken };

struct ShellState {
    std::string path;
    ShellStateKind kind = ShellStateKind::NotAudited;
    std::string problem;  // a sentence, for a broken shell
    std::string realProgram;
    bool listedAsAudited = false;  // in "/var/zandrelcx/audited.lst"
    // Put under audit by enable (or left so by one): what disable takes back. The reference copy
    // itself is audited but not enabled.
    bool enabled = false;
};

// What the shell at path is now.
ShellState InspectShell(const std::string& path);
const char* ShellStateName(ShellStateKind kind);
