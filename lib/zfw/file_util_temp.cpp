/*
 * Creates uniquely named temporary files from mkostemp templates, optionally setting their mode
 * and owner, and hands back either a descriptor or an open std::ofstream. Every entry point writes
 * the created name back into the caller's template string. If the attributes cannot be applied,
 * the new file is removed, so a caller gets either a file with the requested attributes or an
 * error. The descriptor variants report failure as -1 after logging; the stream variants throw.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "zfw/exception.h"
#include "zfw/file_util.h"
#include "zfw/log.h"

namespace zfw {
namespace {

Logger& FileLog() {
    return Logger::get("util.file");
}

// mkostemp on a writable copy of the template; the template becomes the name created.
int CreateUnique(std::string& pathTemplate) {
    // mkostemp overwrites the template's trailing Xs in place, so it needs a writable, terminated
    // copy. On failure the caller's template is left unchanged.
    std::vector<char> buffer(pathTemplate.begin(), pathTemplate.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    pathTemplate.assign(buffer.data());
    return fd;
}

void RemoveLogged(const std::string& path) {
    if (unlink(path.c_str()) != 0)
        ZFW_LOG_ERRNO(FileLog(), LVL_ERROR, "Cannot remove temporary file %s", path.c_str());
}

// A file made to be handed over keeps the asked mode and owner, or does not exist at all.
bool SetAttributes(int fd, const std::string& path, mode_t mode, bool setOwner, uid_t owner,
                   gid_t group) {
    // The mode is set on the open descriptor before the owner, and the owner only when setOwner is
    // true.
    if (fchmod(fd, mode) != 0) {
        ZFW_LOG_ERRNO(FileLog(), LVL_ERROR, "Cannot change permissions of %s to %o", path.c_str(),
                      static_cast<unsigned>(mode));
        return false;
    }
    if (setOwner && fchown(fd, owner, group) != 0) {
        ZFW_LOG_ERRNO(FileLog(), LVL_ERROR, "Cannot change owner of %s to %d/%d", path.c_str(),
                      static_cast<int>(owner), static_cast<int>(group));
        return false;
    }
    return true;
}

void OpenStream(std::string& pathTemplate, mode_t mode, bool setOwner, uid_t owner, gid_t group,
                std::ofstream& out) {
    const int fd = CreateUnique(pathTemplate);
    if (fd < 0) ZFW_THROW_SYSTEM(errno, "OS call failed");
    if (!SetAttributes(fd, pathTemplate, mode, setOwner, owner, group)) {
        // errno is saved because close and unlink can overwrite it before the throw.
        const int error = errno;
        close(fd);
        RemoveLogged(pathTemplate);
        ZFW_THROW_SYSTEM(error, "OS call failed");
    }
    // The descriptor is closed and the file is reopened by name through the stream. Truncating
    // leaves it empty but keeps the mode and owner set above, because the file already exists.
    close(fd);
    out.open(pathTemplate, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) {
        // std::ofstream does not promise to set errno, so EIO stands in when errno is 0.
        const int error = errno != 0 ? errno : EIO;
        RemoveLogged(pathTemplate);
        ZFW_THROW_SYSTEM(error, "OS call failed");
    }
}

}  // namespace

int MakeTempFile(std::string& pathTemplate) {
    const int fd = CreateUnique(pathTemplate);
    // Returns the -1 from CreateUnique after logging; the template still holds the unfilled
    // pattern.
    if (fd < 0) ZFW_LOG_ERRNO(FileLog(), LVL_ERROR, "mkstemp(%s) failed", pathTemplate.c_str());
    return fd;
}

// Always sets the owner. On failure the file is closed and removed, so no file with the wrong
// attributes remains.
int MakeTempFile(std::string& pathTemplate, mode_t mode, uid_t owner, gid_t group) {
    const int fd = MakeTempFile(pathTemplate);
    if (fd < 0) return -1;
    if (SetAttributes(fd, pathTemplate, mode, true, owner, group)) return fd;
    close(fd);
    RemoveLogged(pathTemplate);
    return -1;
}

void OpenTempFileStream(std::string& pathTemplate, mode_t mode, std::ofstream& out) {
    OpenStream(pathTemplate, mode, false, 0, 0, out);
}

void OpenTempFileStream(std::string& pathTemplate, mode_t mode, uid_t owner, gid_t group,
                        std::ofstream& out) {
    OpenStream(pathTemplate, mode, true, owner, group, out);
}

}  // namespace zfw
