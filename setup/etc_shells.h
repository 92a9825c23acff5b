// The list of valid login shells, "/etc/shells", and the list of audited shells,
// "/var/zandrelcx/audited.lst" (zcxsh finds shells replaced by a link to it there).
#pragma once

#include <string>
#include <vector>

// The shells listed in "/etc/shells" (comments and blank lines left out), in file order.
std::vector<std::string> ListedShells();
// Makes "/etc/shells" list path exactly once, keeping every other line. True when it changed.
bool ListShellOnce(const std::string& path);

// The shells put under audit by this tool, in file order.
std::vector<std::string> AuditedShells();
// Adds path to / removes it from the audited list. True when the list changed.
bool AddAuditedShell(const std::string& path);
bool RemoveAuditedShell(const std::string& path);
