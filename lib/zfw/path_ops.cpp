// The file-system operations of zfw::Path.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "raise_errno.h"
#include "unique_dir.h"
#include "zfw/path.h"

namespace zfw {

// stat follows links, so a link to a missing target reports false; an empty path throws instead of
// answering.
bool Path::Exists() const {
    struct stat info {};
    return stat(NameOrThrow().c_str(), &info) == 0;
}

// Only EACCES means not writable; any other failure, a missing path included, throws
// NotFoundException.
bool Path::IsWritable() const {
    const std::string name = NameOrThrow();
    if (access(name.c_str(), W_OK) == 0) return true;
    if (errno == EACCES) return false;
    ZFW_THROW_ERRNO(NotFoundException, errno, "Cannot access %s", name.c_str());
}

bool Path::IsDirectory() const {
    const std::string name = NameOrThrow();
    struct stat info {};
    if (stat(name.c_str(), &info) != 0)
        ZFW_THROW_ERRNO(NotFoundException, errno, "Cannot stat %s", name.c_str());
    return S_ISDIR(info.st_mode);
}

void Path::ChangeOwner(uid_t owner, gid_t group) const {
    const std::string name = NameOrThrow();
    if (chown(name.c_str(), owner, group) != 0)
        ZFW_THROW_ERRNO(IOException, errno, "Can't change owner of %s to %d/%d", name.c_str(),
                        static_cast<int>(owner), static_cast<int>(group));
}

void Path::ChangePermissions(mode_t mode) const {
    const std::string name = NameOrThrow();
    if (chmod(name.c_str(), mode) != 0)
        ZFW_THROW_ERRNO(IOException, errno, "Can't change permissions of %s to %x", name.c_str(),
                        static_cast<unsigned>(mode));
}

// The object takes the target's value only after the rename succeeded.
void Path::RenameTo(const Path& target) {
    const std::string from = NameOrThrow();
    const std::string to = target.NameOrThrow();
    if (rename(from.c_str(), to.c_str()) != 0)
        ZFW_THROW_ERRNO(IOException, errno, "Cannot rename %s to %s", from.c_str(), to.c_str());
    *this = target;
}

void Path::CreateDirectory(mode_t mode) const {
    const std::string name = NameOrThrow();
    const Path parent = Parent();
    // Missing ancestors are created first, each with the same mode, and the recursion stops at the
    // first ancestor that exists. A directory that already exists makes mkdir fail, so this
    // throws.
    if (!parent.IsEmpty() && !parent.Exists()) parent.CreateDirectory(mode);
    if (mkdir(name.c_str(), mode) != 0)
        ZFW_THROW_ERRNO(IOException, errno, "Cannot create directory %s", name.c_str());
    // mkdir applies the umask; the caller asked for this mode.
    ChangePermissions(mode);
}

void Path::Remove() const {
    const std::string name = NameOrThrow();
    struct stat info {};
    // lstat: a link to a directory is removed itself, its target is left alone.
    if (lstat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // Contents go first, depth-first, because rmdir removes only an empty directory. A failure
        // partway throws and leaves whatever is not yet removed.
        ForEachEntry([this](const std::string& entry) { (*this / Path(entry)).Remove(); });
        if (rmdir(name.c_str()) != 0)
            ZFW_THROW_ERRNO(IOException, errno, "Cannot remove directory %s", name.c_str());
        return;
    }
    // A path that lstat cannot see also lands here, and unlink then throws.
    if (unlink(name.c_str()) != 0)
        ZFW_THROW_ERRNO(IOException, errno, "Cannot remove file %s", name.c_str());
}

void Path::ForEachEntry(const std::function<void(const std::string& name)>& visit) const {
    const std::string name = NameOrThrow();
    UniqueDir dir(opendir(name.c_str()));
    if (!dir) {
        // A missing directory throws NotFoundException; any other open failure throws
        // SystemException.
        if (errno == ENOENT)
            ZFW_THROW_ERRNO(NotFoundException, errno, "%s: No such directory", name.c_str());
        ZFW_THROW_ERRNO(SystemException, errno, "%s: Failed to open", name.c_str());
    }
    // Names are collected first: visit may remove entries, which must not disturb readdir.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    // The handle is released before any visit runs.
    dir.reset();
    for (const std::string& entryName : names) visit(entryName);
}

// Sorted by std::string ordering, which compares bytes, so "B" comes before "a".
std::vector<std::string> Path::List() const {
    std::vector<std::string> names;
    ForEachEntry([&names](const std::string& name) { names.push_back(name); });
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zfw
