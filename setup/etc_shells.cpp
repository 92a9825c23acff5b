/*
 * Reads and rewrites two line lists. "/etc/shells" is read with blanks trimmed and comments
 * skipped, and is rewritten so a path appears once. The audited list is read through
 * ReadAuditedList and rewritten whole when a path is added or removed. Each change rewrites the
 * file only when its content changed.
 */
#include "etc_shells.h"

#include <algorithm>

#include "candidate_shells.h"
#include "host_files.h"
#include "host_paths.h"

namespace {

std::string TrimBlanks(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    // Trims spaces, tabs and carriage returns at both ends: "  /bin/bash\r" gives "/bin/bash", and
    // a line of only blanks gives "".
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

std::vector<std::string> ListedShells() {
    std::string text;
    std::vector<std::string> shells;
    // An unreadable file gives an empty list rather than an error.
    if (!ReadFileText(kEtcShells, &text)) return shells;
    for (const std::string& line : SplitLines(text)) {
        const std::string entry = TrimBlanks(line);
        if (!entry.empty() && entry[0] != '#') shells.push_back(entry);
    }
    return shells;
}

// Compares each line after trimming, keeps the first match as written, and drops later matches.
// For example lines "/bin/sh", " /bin/sh", "/bin/sh" keep only the first and return true; a single
// listing returns false without writing. Other lines are kept unchanged, and an absent path is
// appended.
bool ListShellOnce(const std::string& path) {
    std::string text;
    // The read's result is not checked, so a missing file is treated as empty and gets just the
    // path.
    ReadFileText(kEtcShells, &text);
    std::vector<std::string> kept;
    bool seen = false;
    bool changed = false;
    for (const std::string& line : SplitLines(text)) {
        if (TrimBlanks(line) == path) {
            if (seen) {
                changed = true;
                continue;
            }
            seen = true;
        }
        kept.push_back(line);
    }
    if (!seen) kept.push_back(path);
    if (seen && !changed) return false;
    RewriteFileContent(kEtcShells, JoinLines(kept));
    return true;
}

std::vector<std::string> AuditedShells() {
    return ReadAuditedList(kAuditedList);
}

bool AddAuditedShell(const std::string& path) {
    std::vector<std::string> shells = AuditedShells();
    // A path already listed leaves the file untouched.
    if (std::find(shells.begin(), shells.end(), path) != shells.end()) return false;
    shells.push_back(path);
    RewriteFileContent(kAuditedList, JoinLines(shells));
    return true;
}

bool RemoveAuditedShell(const std::string& path) {
    std::vector<std::string> shells = AuditedShells();
    // std::remove drops every copy of path, not only the first; an unchanged end means none was
    // there.
    const auto end = std::remove(shells.begin(), shells.end(), path);
    if (end == shells.end()) return false;
    shells.erase(end, shells.end());
    RewriteFileContent(kAuditedList, JoinLines(shells));
    return true;
}
