/*
 * Looks up accounts in a passwd-format file by name or uid without the name service. findAccount
 * reads the file with readBoundedLine into a 1024-byte line buffer and skips overlong, blank,
 * comment and malformed lines. It stops at the first line the predicate accepts, and copyAccount
 * copies that line's text fields into the caller's buffer. Every lookup returns 0 when a record
 * was filled and 1 otherwise.
 */
#include "zcxfw/cx_local_account.h"

#include "zcxfw/cx_line_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Lines up to 1023 characters fit; longer lines are reported overlong and skipped entirely.
constexpr size_t kLineBufferSize = 1024;
constexpr int kFieldCount = 7;
// The all-ones uid is reserved as "no id": parseId never yields it from digits, and uid lookups
// refuse it.
constexpr uid_t kUnknownId = static_cast<uid_t>(-1);

enum Field { NAME, PASSWORD, UID, GID, GECOS, HOME, SHELL };

struct AccountLine {
    const char* fields[kFieldCount];
    uid_t uid;
    gid_t gid;
};

// Decimal id; an empty field is tolerated only on the '+'/'-' lines of the name-service compat
// syntax, and then stands for no id at all (it must never match uid 0).
bool parseId(const char* text, bool emptyAllowed, unsigned long* id) {
    // An empty id field is stored as the sentinel, never as 0, so compat lines cannot match uid 0.
    if (*text == '\0') {
        *id = kUnknownId;
        return emptyAllowed;
    }
    for (const char* p = text; *p; ++p) {
        // Signs, spaces and other non-digits reject the whole line instead of being skipped by
        // strtoul.
        if (*p < '0' || *p > '9') return false;
    }
    errno = 0;
    unsigned long value = strtoul(text, nullptr, 10);
    // Values at or above the sentinel are rejected, keeping the sentinel unique to empty fields.
    if (errno == ERANGE || value >= kUnknownId) return false;
    *id = value;
    return true;
}

// Splits line in place; false for lines that hold no account.
bool parseAccountLine(char* line, AccountLine* account) {
    while (*line == ' ' || *line == '\t') ++line;
    // Leading blanks are skipped first, so an indented '#' line is still a comment.
    if (*line == '\0' || *line == '#') return false;
    int colons = 0;
    for (const char* p = line; *p; ++p) colons += (*p == ':');
    // More than six colons means more than seven fields and rejects the line; fewer fields are
    // padded with empty strings below.
    if (colons > kFieldCount - 1) return false;

    int field = 0;
    account->fields[field++] = line;
    for (char* p = line; *p; ++p) {
        if (*p == ':') {
            *p = '\0';
            account->fields[field++] = p + 1;
        }
    }
    while (field < kFieldCount) account->fields[field++] = "";

    const char* name = account->fields[NAME];
    // '+' and '-' name lines may leave uid and gid empty; all other lines need both.
    bool compatLine = name[0] == '+' || name[0] == '-';
    unsigned long uid, gid;
    if (!parseId(account->fields[UID], compatLine, &uid)) return false;
    if (!parseId(account->fields[GID], compatLine, &gid)) return false;
    account->uid = static_cast<uid_t>(uid);
    account->gid = static_cast<gid_t>(gid);
    return true;
}

// Only the five string fields are copied; the ids go straight into the record. For "ann", "x", "",
// "/home/ann" and "/bin/sh" the buffer needs 4+2+1+10+8 = 25 bytes, and a smaller buffer fails
// before anything is written.
bool copyAccount(const AccountLine& account, struct passwd* record, char* buffer, size_t size) {
    size_t needed = 0;
    for (int i : {NAME, PASSWORD, GECOS, HOME, SHELL}) needed += strlen(account.fields[i]) + 1;
    if (needed > size) return false;

    char* next = buffer;
    auto place = [&next](const char* text) {
        char* start = next;
        size_t length = strlen(text) + 1;
        memcpy(start, text, length);
        next += length;
        return start;
    };
    record->pw_name = place(account.fields[NAME]);
    record->pw_passwd = place(account.fields[PASSWORD]);
    record->pw_uid = account.uid;
    record->pw_gid = account.gid;
    record->pw_gecos = place(account.fields[GECOS]);
    record->pw_dir = place(account.fields[HOME]);
    record->pw_shell = place(account.fields[SHELL]);
    return true;
}

template <typename Matches>
int findAccount(const char* path, Matches matches, struct passwd* record, char* buffer,
                size_t bufferSize) {
    if (!path || !record || !buffer) return 1;
    // "e" requests close-on-exec from the C library, so the descriptor is not inherited by
    // children.
    FILE* file = fopen(path, "re");
    if (!file) return 1;
    char line[kLineBufferSize];
    int result = 1;
    LineRead read;
    while ((read = readBoundedLine(file, line, sizeof line)) == LineRead::kLine ||
           read == LineRead::kOverlong) {
        AccountLine account;
        // Overlong lines are skipped without parsing, since their buffer holds only a truncated
        // prefix.
        if (read == LineRead::kOverlong || !parseAccountLine(line, &account)) continue;
        if (!matches(account)) continue;
        if (copyAccount(account, record, buffer, bufferSize)) result = 0;
        // The search ends at the first match even when the buffer is too small, so a later
        // duplicate is never used and the result stays 1.
        break;
    }
    fclose(file);
    return result;
}

}  // namespace

int localAccountByNameIn(const char* path, const char* name, struct passwd* record, char* buffer,
                         size_t bufferSize) {
    // A null or empty name is refused before the file is opened.
    if (!name || !*name) return 1;
    return findAccount(
        path, [name](const AccountLine& a) { return strcmp(a.fields[NAME], name) == 0; }, record,
        buffer, bufferSize);
}

int localAccountByUidIn(const char* path, uid_t uid, struct passwd* record, char* buffer,
                        size_t bufferSize) {
    // The sentinel uid is refused, so compat lines whose empty uid parsed to it can never be
    // returned.
    if (uid == kUnknownId) return 1;
    return findAccount(
        path, [uid](const AccountLine& a) { return a.uid == uid; }, record, buffer, bufferSize);
}

int localAccountByName(const char* name, struct passwd* record, char* buffer, size_t bufferSize) {
    return localAccountByNameIn(kPasswdFilePath, name, record, buffer, bufferSize);
}

int localAccountByUid(uid_t uid, struct passwd* record, char* buffer, size_t bufferSize) {
    return localAccountByUidIn(kPasswdFilePath, uid, record, buffer, bufferSize);
}
