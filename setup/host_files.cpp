/*
 * Writes host files by building the new content in a temporary file beside the target, syncing it
 * and renaming it over the target, then restoring the SELinux label of what was written. Reading,
 * line splitting, directory creation and naming of side entries are small helpers built on the
 * same conventions. Failures that leave the target untouched are raised as SetupError with a
 * sentence for the administrator; a failed label is only a warning.
 */
#include "host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "setup_error.h"
#include "zfw/exception.h"
#include "zfw/file_util.h"
#include "zfw/path.h"
#include "zfw/selinux_context.h"

void ReplaceFileContent(const std::string& path, const std::string& content, mode_t mode,
                        uid_t owner, gid_t group) {
    // The temporary file lives in the target's directory, so the later rename stays on the same
    // file system.
    std::string temporary = path + ".zcxsh-setup.XXXXXX";
    const int fd = zfw::MakeTempFile(temporary, mode, owner, group);
    if (fd < 0)
        throw SetupError("Could not create a new file beside " + path + ": " + strerror(errno) +
                         ".");
    const bool written = zfw::WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    // errno is saved before close, which may change it, so a write or fsync failure is the error
    // reported.
    const int error = errno;
    close(fd);
    if (!written || zfw::renameFile(temporary, path) != 0) {
        // When the write succeeded, errno now comes from the failed rename; otherwise the saved
        // write error is used. The temporary file is removed so no partial file stays beside the
        // target.
        const int failure = written ? errno : error;
        unlink(temporary.c_str());
        throw SetupError("Could not write " + path + ": " + strerror(failure) +
                         "; it was left as it was.");
    }
    LabelCreatedFile(path);
}

void RewriteFileContent(const std::string& path, const std::string& content, mode_t mode) {
    struct stat st;
    // An existing file keeps its permission bits, including setuid, setgid and sticky (masked by
    // 07777), and its owner. A file that stat cannot find is created owned by root with the given
    // mode.
    if (stat(path.c_str(), &st) == 0) {
        ReplaceFileContent(path, content, st.st_mode & 07777, st.st_uid, st.st_gid);
    } else {
        ReplaceFileContent(path, content, mode, 0, 0);
    }
}

bool ReadFileText(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char buffer[8192];
    ssize_t n;
    // Retries on EINTR. The loop ends at end of file (n == 0) or at another read error, and only
    // end of file counts as success.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text->append(buffer, static_cast<size_t>(n));
    const bool ok = n == 0;
    close(fd);
    return ok;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A trailing line feed gives no empty last line, and empty text gives no lines at all. Empty
    // lines in the middle are kept.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void LabelCreatedFile(const std::string& path) {
    try {
        zfw::RestoreFileSELinuxLabel(path);
    } catch (const std::exception& e) {
        fprintf(stderr, "zcxsh-setup: warning: the SELinux label of %s could not be set: %s\n",
                path.c_str(), e.what());
    }
}

bool EnsureDirectory(const std::string& path, mode_t mode) {
    const zfw::Path directory(path);
    // An existing path is reported as not created, and it is neither created nor relabelled.
    if (directory.Exists()) return false;
    try {
        directory.CreateDirectory(mode);
    } catch (const std::exception& e) {
        throw SetupError("Could not create the directory " + path + ": " + e.what() + ".");
    }
    LabelCreatedFile(path);
    return true;
}

std::string BesideName(const std::string& path, const char* purpose) {
    // The process id keeps names from concurrent runs apart. Example: /etc/x with purpose new in
    // process 42 gives /etc/x.zcxsh-setup-new.42.
    return path + ".zcxsh-setup-" + purpose + "." + std::to_string(getpid());
}
