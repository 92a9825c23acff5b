// Local accounts read straight from the password file, bypassing the name service (which may
// itself route through the audit daemon).
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cstddef>

constexpr char kPasswdFilePath[] = "/etc/passwd";

// Each fills the caller's record with strings placed in the caller's buffer and returns 0 when the
// account is found; 1 when it is not, when the file cannot be opened, or when the entry does not
// fit into the buffer (a cut shell path would name another program).
int localAccountByName(const char* name, struct passwd* record, char* buffer, size_t bufferSize);
int localAccountByUid(uid_t uid, struct passwd* record, char* buffer, size_t bufferSize);

// The same on a file of the password file's layout.
int localAccountByNameIn(const char* path, const char* name, struct passwd* record, char* buffer,
                         size_t bufferSize);
int localAccountByUidIn(const char* path, uid_t uid, struct passwd* record, char* buffer,
                        size_t bufferSize);
