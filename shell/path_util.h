// Small path helpers with the shell's own conventions.
#pragma once

#include <string>

// The text after the last '/'; "" when the path holds no '/'.
std::string BaseName(const std::string& path);
// The text before the last '/'; "" when the path holds no '/'.
std::string DirName(const std::string& path);
bool PathExists(const std::string& path);     // stat succeeds
bool PathLExists(const std::string& path);    // lstat succeeds
bool IsSymbolicLink(const std::string& path);
