// A file-system path as a list of name components and an absolute flag, with checked operations
// on the file it names. Failures raise the zfw exceptions; a system error text follows ": ".
// Every operation that needs a file name raises zfw::BadDataException "Empty path" for an empty
// path.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zfw {

class Path {
  public:
    // The empty path: no components, not absolute.
    Path() = default;
    // Splits text at "/"; empty components (from "//" or a trailing "/") are dropped. A leading
    // "/" makes the path absolute; "/" alone is the root.
    Path(const std::string& text);  // NOLINT: converting on purpose
    Path(const char* text);         // NOLINT

    const std::vector<std::string>& Components() const { return components_; }
    bool IsAbsolute() const { return absolute_; }
    // No components and not absolute.
    bool IsEmpty() const { return components_.empty() && !absolute_; }

    // Appends other's components; an absolute other raises zfw::BadDataException
    // "Attempt to append root path".
    Path& Append(const Path& other);
    Path& operator/=(const Path& other) { return Append(other); }
    Path operator/(const Path& other) const { return Path(*this).Append(other); }

    // Components joined with "/", with a leading "/" when absolute ("/" for the root, "" when
    // empty).
    std::string Text() const;
    // The path without its last component (the root stays the root).
    Path Parent() const;
    // The last component; "" for the root and the empty path.
    std::string LastComponent() const;

    // Component-wise ordering; a relative path sorts before an absolute one.
    bool operator<(const Path& other) const;
    bool operator==(const Path& other) const;
    bool operator!=(const Path& other) const { return !(*this == other); }

    // stat(2) succeeds.
    bool Exists() const;
    // access(W_OK): false only for EACCES; any other failure raises zfw::NotFoundException
    // "Cannot access <path>".
    bool IsWritable() const;
    // Raises zfw::NotFoundException "Cannot stat <path>" when stat fails.
    bool IsDirectory() const;
    // Raises zfw::IOException "Can't change owner of %s to %d/%d".
    void ChangeOwner(uid_t owner, gid_t group) const;
    // Raises zfw::IOException "Can't change permissions of %s to %x".
    void ChangePermissions(mode_t mode) const;
    // rename(2), then this path names the new place. Raises zfw::IOException
    // "Cannot rename <old> to <new>".
    void RenameTo(const Path& target);
    // Creates missing parents first, each with mode; every directory created gets mode exactly,
    // whatever the umask. Raises zfw::IOException "Cannot create directory <path>" (also when it
    // exists already).
    void CreateDirectory(mode_t mode) const;
    // Removes a file, or a directory with everything below it (symbolic links are removed, never
    // followed). Raises zfw::IOException "Cannot remove file <path>" / "Cannot remove directory
    // <path>".
    void Remove() const;
    // Calls visit for every entry name of the directory except "." and "..". A missing directory
    // raises zfw::NotFoundException "<path>: No such directory"; one that cannot be opened
    // zfw::SystemException "<path>: Failed to open".
    void ForEachEntry(const std::function<void(const std::string& name)>& visit) const;
    // The entry names of the directory, sorted; same failures as ForEachEntry.
    std::vector<std::string> List() const;

  private:
    // The text, or zfw::BadDataException "Empty path".
    std::string NameOrThrow() const;

    std::vector<std::string> components_;
    bool absolute_ = false;
};

}  // namespace zfw
