/*
 * Copies regular files, either one at a time or every entry of a directory whose name matches an
 * extended regular expression, resolving symbolic links in the source first. CopyFiles filters
 * directory entries and calls CopyFile for each regular file. CopyFile removes a symlink at the
 * destination, resolves the source through GetSymLinkPath, opens both ends, streams the bytes
 * through CopyBytes, then gives the destination the source's permission bits. Failures throw
 * through the ZFW_THROW macros. The owning wrappers release descriptors, the directory handle and
 * the compiled regex on every path, including throws.
 */
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "raise_errno.h"
#include "unique_descriptor.h"
#include "unique_dir.h"
#include "zfw/file_util.h"
#include "zfw/log.h"

namespace zfw {
namespace {

Logger& FileLog() {
    return Logger::get("util.file");
}

// Copies in 64 KiB chunks until read returns 0. An interrupted read is retried; any other read
// error, or a failed WriteAll, throws with the current errno.
void CopyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
        if (n == 0) return;
        if (!WriteAll(to, buffer, static_cast<size_t>(n)))
            ZFW_THROW_SYSTEM(errno, "OS call failed");
    }
}

// Used only for a regex that regcomp compiled successfully; it frees both the compiled pattern and
// the heap object.
struct RegexDeleter {
    void operator()(regex_t* regex) const {
        regfree(regex);
        delete regex;
    }
};

}  // namespace

// Walks one link per call using lstat, so depth counts the links followed so far. A path that is
// not a link is returned as it is. A missing path, a chain that is too long, or a failed readlink
// returns false after logging.
bool GetSymLinkPath(const std::string& path, std::string& resolved, int depth) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        ZFW_LOG(FileLog(), LVL_ERROR, "Path '%s' does not exist!", path.c_str());
        return false;
    }
    if (!S_ISLNK(info.st_mode)) {
        resolved = path;
        return true;
    }
    // Counted on links only, so a chain of kMaxSymLinkDepth + 1 links still reaches its file.
    if (depth > kMaxSymLinkDepth) {
        ZFW_LOG(FileLog(), LVL_ERROR, "Detected a potential circular sym link in %s!",
                path.c_str());
        return false;
    }
    char target[4096];
    // readlink does not add a terminator, so one byte is kept free for the terminator written
    // below.
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) {
        ZFW_LOG(FileLog(), LVL_ERROR, "Failed to read the symlink path '%s' (errno=%d)\n",
                path.c_str(), errno);
        return false;
    }
    target[length] = '\0';
    ZFW_LOG(FileLog(), LVL_DEBUG, "Value for symlink '%s' is '%s'", path.c_str(), target);
    std::string next = target;
    const std::string::size_type slash = path.rfind('/');
    // A relative target is taken from the link's directory: "/a/b/link" pointing to "../c" becomes
    // "/a/b/../c". A link path with no slash leaves the target relative to the working directory.
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    return GetSymLinkPath(next, resolved, depth + 1);
}

void CopyFile(const std::string& source, const std::string& destination) {
    struct stat info {};
    // Removing a link at the destination keeps the copy from writing through it into the file it
    // points to.
    if (lstat(destination.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        ZFW_LOG(FileLog(), LVL_INFO, "Symlink file:'%s' is pre-existence, should delete it first\n",
                destination.c_str());
        if (unlink(destination.c_str()) != 0)
            ZFW_THROW_ERRNO(IOException, errno, "Failed to delete symlink file:'%s'\n",
                            destination.c_str());
    }
    std::string real;
    if (!GetSymLinkPath(source, real))
        ZFW_THROW(IOException, 0, "Failed to get real path for file:'%s'\n", source.c_str());
    if (lstat(real.c_str(), &info) != 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
    // Opening a pipe or a device would block or copy without end.
    if (!S_ISREG(info.st_mode)) ZFW_THROW(IOException, 0, "%s is not a regular file", real.c_str());

    UniqueDescriptor in(open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
    // O_NOFOLLOW: a link put in place after the check above is refused, not written through.
    UniqueDescriptor out(
        open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
    CopyBytes(in.get(), out.get());
    // A newly created destination starts at 0600 and gets the source mode only after all bytes are
    // written. The 07777 mask also keeps the setuid, setgid and sticky bits. An existing
    // destination keeps its old mode until this call.
    if (fchmod(out.get(), info.st_mode & 07777) != 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
}

void CopyFiles(const std::string& sourceDirectory, const std::string& destinationDirectory,
               const std::string& pattern) {
    // Allocated on the heap so that RegexDeleter can own it from the start.
    std::unique_ptr<regex_t, RegexDeleter> regex(new regex_t);
    const int rc = regcomp(regex.get(), pattern.c_str(), REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        char text[256];
        regerror(rc, regex.get(), text, sizeof text);
        delete regex.release();  // nothing to regfree after a failed regcomp
        ZFW_THROW(BadDataException, 0, "CopyFiles: Error compiling pattern: %s", text);
    }
    UniqueDir dir(opendir(sourceDirectory.c_str()));
    if (!dir)
        ZFW_THROW_ERRNO(NotFoundException, errno, "Cannot open directory %s",
                        sourceDirectory.c_str());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // With REG_NOSUB only a match is reported. An unanchored pattern matches anywhere in the
        // name, so "\.log$" selects "a.log" and an unanchored "log" also selects "catalog.txt".
        if (regexec(regex.get(), name.c_str(), 0, nullptr, 0) != 0) continue;
        const std::string from = sourceDirectory + "/" + name;
        struct stat info {};
        // stat follows links, so a link to a regular file is copied as file content. Dangling
        // links, directories and devices are skipped.
        if (stat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            ZFW_LOG(FileLog(), LVL_DEBUG, "CopyFiles: skipping %s, not a regular file",
                    from.c_str());
            continue;
        }
        // A throw from CopyFile ends the whole loop; files already copied stay in place.
        CopyFile(from, destinationDirectory + "/" + name);
    }
}

}  // namespace zfw
