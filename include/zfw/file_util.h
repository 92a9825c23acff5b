// File utilities: temporary files, renaming and moving, copying with symbolic links resolved,
// file mode and size, free disk space and a pselect wrapper. Diagnostics go to the framework
// logger "util.file". Throwing operations raise the zfw exceptions; the others report by result.
#pragma once

#include <sys/select.h>
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace zfw {

// Longest chain of symbolic links GetSymLinkPath follows (depths 0 to 100).
constexpr int kMaxSymLinkDepth = 100;

// Creates and opens a unique file from a template ending in "XXXXXX" (mkstemp) and replaces the
// template by the name created. The descriptor, or -1 after logging the system error.
int MakeTempFile(std::string& pathTemplate);
// As above, then gives the file mode, owner and group; when either step fails the file is closed
// and removed and -1 returned.
int MakeTempFile(std::string& pathTemplate, mode_t mode, uid_t owner, gid_t group);

// Creates a unique file as MakeTempFile does, sets its mode (and owner), and opens out on it,
// truncated. Throws zfw::SystemException "OS call failed: ..." (the file is removed again).
void OpenTempFileStream(std::string& pathTemplate, mode_t mode, std::ofstream& out);
void OpenTempFileStream(std::string& pathTemplate, mode_t mode, uid_t owner, gid_t group,
                        std::ofstream& out);

// Writes every byte, going on after interruptions. False with errno set when a write fails (a
// write that takes nothing counts as ENOSPC).
bool WriteAll(int fd, const void* data, std::size_t length);

// rename(2); equal names succeed without touching anything. On failure the text
// Unable to rename "from" to "to". goes to the log and to standard error; returns 0 or -1 (errno
// kept).
int renameFile(const std::string& from, const std::string& to);
// rename(2); throws zfw::IOException "Move <from> to <to> failed: ...".
void MoveFile(const std::string& from, const std::string& to);

// Permission bits (mode & 0777); throws zfw::SystemException.
mode_t GetFileMode(const std::string& path);
// Size in bytes; throws zfw::SystemException.
std::uint64_t GetFileSize(const std::string& path);
// chmod(2); throws zfw::SystemException.
void SetFileMode(const std::string& path, mode_t mode);

// Free space of the file system holding path, in kilobytes. Returns 0, or -1 after logging.
int GetFreeSpaceSize(const std::string& path, std::uint64_t& kilobytes);

// Follows a chain of symbolic links to the first path that is not one. A relative target counts
// from the link's directory. False (and a log line) for a missing path, an unreadable link, or a
// chain longer than kMaxSymLinkDepth links.
bool GetSymLinkPath(const std::string& path, std::string& resolved, int depth = 0);

// Copies the file reached from source (links followed) into destination as a regular file with
// the source's mode. A destination that is a symbolic link is removed first, so the link's target
// is never written. Throws zfw::IOException or zfw::SystemException.
void CopyFile(const std::string& source, const std::string& destination);
// Copies every entry of sourceDirectory whose name matches pattern (POSIX extended regular
// expression) into destinationDirectory. Throws zfw::BadDataException for a bad pattern,
// zfw::NotFoundException when the source directory cannot be opened.
void CopyFiles(const std::string& sourceDirectory, const std::string& destinationDirectory,
               const std::string& pattern);

// pselect(2) called once; error receives errno when it fails and 0 otherwise.
int Pselect(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
            const struct timespec* timeout, const sigset_t* mask, int* error);

}  // namespace zfw
