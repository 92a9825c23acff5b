// Writing the host's files: a new content is written beside the file and renamed into place, so
// a reader sees the old file or the new one, never a part; what is created gets its default
// SELinux label.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Replaces (or creates) path with content, with the given mode and owner.
void ReplaceFileContent(const std::string& path, const std::string& content, mode_t mode,
                        uid_t owner, gid_t group);
// As above, keeping the mode and owner of the existing file (or the given ones when it is missing).
void RewriteFileContent(const std::string& path, const std::string& content, mode_t mode = 0644);
// The whole file; false when it cannot be read.
bool ReadFileText(const std::string& path, std::string* text);
// Its lines without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);
// Gives path its default SELinux label; a failure is reported as a warning and nothing else.
void LabelCreatedFile(const std::string& path);
// Creates a directory (and missing parents) with mode when it does not exist. True when created.
bool EnsureDirectory(const std::string& path, mode_t mode);
// A temporary name beside path for a new directory entry (a link built before it is renamed).
std::string BesideName(const std::string& path, const char* purpose);
