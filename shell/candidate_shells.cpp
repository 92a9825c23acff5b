/*
 * Builds the list of shells that may stand behind a link to this program. It takes the entries of
 * the system shells database (getusershell) that pass IsExcluded, then appends every line of the
 * audited list. The audited lines are not filtered. The whole list is then sorted and its
 * duplicates removed.
 */
#include "candidate_shells.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "path_util.h"

namespace {

const char kAuditedList[] = "/var/zandrelcx/audited.lst";

// Excludes a base name from the non-shell list, a "cxsh_" prefix with something after it, any path
// containing "/zcxx/", a path stat cannot reach (stat follows links), and a directory.
bool IsExcluded(const std::string& entry) {
    static const char* const kNotShells[] = {"nologin", "passwd", "true", "false", "zandrelcx"};
    const std::string base = BaseName(entry);
    for (const char* name : kNotShells) {
        if (base == name) return true;
    }
    if (base.size() > 5 && base.compare(0, 5, "cxsh_") == 0) return true;
    if (entry.find("/zcxx/") != std::string::npos) return true;
    struct stat st;
    if (stat(entry.c_str(), &st) != 0) return true;
    return S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> ReadAuditedList(const char* path) {
    std::vector<std::string> lines;
    FILE* file = fopen(path, "re");
    if (file == nullptr) return lines;
    char piece[1024];  // fgets keeps at most 1022 characters and the line feed
    // A line longer than 1022 characters arrives in pieces; only its last piece ends with the line
    // feed, so only that piece is kept. A final line without a line feed is dropped, and a bare
    // line feed (length 1) adds nothing.
    while (fgets(piece, 1023, file) != nullptr) {
        size_t length = strlen(piece);
        if (length == 0 || piece[length - 1] != '\n') continue;
        piece[length - 1] = '\0';
        if (length > 1) lines.emplace_back(piece);
    }
    fclose(file);
    return lines;
}

std::vector<std::string> CandidateShellList() {
    std::vector<std::string> shells;
    setusershell();
    for (char* entry = getusershell(); entry != nullptr; entry = getusershell()) {
        if (!IsExcluded(entry)) shells.emplace_back(entry);
    }
    endusershell();
    for (std::string& line : ReadAuditedList(kAuditedList)) shells.push_back(std::move(line));
    // Sorting puts equal entries side by side, so unique can drop a shell that both sources list.
    std::sort(shells.begin(), shells.end());
    shells.erase(std::unique(shells.begin(), shells.end()), shells.end());
    return shells;
}
