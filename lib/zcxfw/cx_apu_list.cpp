/*
 * Scans a file of always-permitted users for one user name and reports the outcome, and any open
 * or read failure, in an ApuScan. The file is opened through openChecked, whose status is kept,
 * then read one bounded line at a time. A line equal to kApuEveryoneLine permits everyone.
 * Otherwise, a line with exactly six colons is matched on the text before its first colon. The
 * scan stops at the first match.
 */
#include "zcxfw/cx_apu_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "props/props_internal.h"
#include "zcxfw/cx_common.h"
#include "zcxfw/cx_line_reader.h"

namespace {

constexpr size_t kApuLineBufferSize = 1024;
constexpr int kApuColonCount = 6;

// The user name of a line in password-file layout; null for lines that are ignored.
const char* apuLineName(char* line) {
    // A line with an empty name is ignored. The line is cut at its first colon in place.
    if (line[0] == ':') return nullptr;
    int colons = 0;
    for (const char* p = line; *p; ++p) colons += (*p == ':');
    if (colons != kApuColonCount) return nullptr;
    *strchr(line, ':') = '\0';
    return line;
}

}  // namespace

ApuScan scanApuList(const char* path, const char* user) {
    ApuScan scan;
    int fd = -1;
    errno = 0;
    scan.securityStatus = openChecked(path, 0, &fd);
    // A non-zero status and a negative descriptor both count as an open failure.
    if (scan.securityStatus != 0 || fd < 0) {
        scan.openFailed = true;
        scan.openErrno = errno;
        return scan;
    }
    // Once fdopen succeeds, fclose closes the descriptor. On failure the descriptor is still ours
    // to close.
    FILE* file = fdopen(fd, "r");
    if (!file) {
        scan.openFailed = true;
        scan.openErrno = errno;
        close(fd);
        return scan;
    }
    char line[kApuLineBufferSize];
    for (;;) {
        LineRead read = readBoundedLine(file, line, sizeof line);
        if (read == LineRead::kEnd) break;
        if (read == LineRead::kError) {
            scan.readFailed = true;
            scan.readErrno = errno;
            break;
        }
        // An over-long line is skipped whole, so a truncated prefix of it can never match.
        if (read == LineRead::kOverlong) continue;
        if (strcmp(line, kApuEveryoneLine) == 0) {
            scan.everyone = true;
            scan.permitted = true;
            break;
        }
        const char* name = apuLineName(line);
        // A null user matches no named line, though the everyone line still permits.
        if (name && user && strcmp(name, user) == 0) {
            scan.permitted = true;
            break;
        }
    }
    fclose(file);
    return scan;
}
