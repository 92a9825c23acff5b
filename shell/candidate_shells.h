// The sorted list of valid login shells that may stand behind a link to this program.
#pragma once

#include <string>
#include <vector>

// Valid shells less the ones that cannot be real shells, plus "/var/zandrelcx/audited.lst".
std::vector<std::string> CandidateShellList();
// The part read from an audited-shells list file (lines ending with a line feed, in pieces of at
// most 1022 characters, of which a longer line keeps its last piece).
std::vector<std::string> ReadAuditedList(const char* path);
