// Reading and writing one settings file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "raise_errno.h"
#include "setting_internal.h"
#include "unique_descriptor.h"
#include "zfw/file_util.h"
#include "zfw/log.h"
#include "zfw/setting.h"

namespace zfw {
namespace {

// Bytes below 0x20 and DEL count as control characters; bytes 0x80 and up pass, so multibyte UTF-8
// text is kept.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The first control character that the reader would refuse, or npos.
std::string::size_type RefusedControl(const std::string& text) {
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsControl(c)) continue;
        // Only a newline that is the very last byte is tolerated: "a\n" passes, while "a\n\n" is
        // refused at index 1 because that newline is not last.
        if (c == '\n' && i + 1 == text.size()) continue;
        return i;
    }
    return std::string::npos;
}

// Removes the temporary file of a failed write; a failure to do so is only logged.
void RemoveTemp(const std::string& path) {
    if (unlink(path.c_str()) != 0)
        ZFW_LOG(SettingsLog(), LVL_INFO, "Cannot remove file %s (errno=%d)", path.c_str(), errno);
}

void WriteThroughTemp(const std::string& file, const std::string& value, bool readableByAll) {
    // The temporary name sits in the same directory as the target, so the final rename replaces
    // the file within one file system.
    std::string temp = file + kTempSettingMarker + ".XXXXXX";
    const int fd = MakeTempFile(temp);
    if (fd < 0) ZFW_THROW_ERRNO(IOException, errno, "Cannot open file %s", file.c_str());
    // From here the descriptor is owned by out and is closed on every exit path, including a
    // throw.
    UniqueDescriptor out(fd);
    try {
        size_t done = 0;
        while (done < value.size()) {
            const ssize_t n = write(out.get(), value.data() + done, value.size() - done);
            // An interrupted write is retried, and a short write advances done so that the next
            // call sends only the rest.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ZFW_THROW_ERRNO(IOException, errno, "Cannot write file %s", file.c_str());
            // A write that accepts no bytes while some remain is treated as failure, so the loop
            // cannot spin forever.
            if (n == 0) ZFW_THROW(IOException, 0, "Cannot write all data to file %s", file.c_str());
            done += static_cast<size_t>(n);
        }
        // The mode is set before the rename, so the file never shows at its name with another.
        if (fchmod(out.get(), readableByAll ? 0644 : 0600) != 0)
            ZFW_THROW_ERRNO(IOException, errno, "Cannot chmod file %s", file.c_str());
        // Written out before it replaces the old value: a crash leaves the old or the new one.
        if (fsync(out.get()) != 0 || out.Close() != 0)
            ZFW_THROW_ERRNO(IOException, errno, "Cannot write file %s", file.c_str());
        if (rename(temp.c_str(), file.c_str()) != 0)
            ZFW_THROW_ERRNO(IOException, errno, "Cannot rename file to %s", file.c_str());
    } catch (...) {
        // Close resets the descriptor to -1, so calling it again after the earlier Close in the
        // try closes nothing twice; the temporary file is unlinked and the old value stays in
        // place.
        out.Close();
        RemoveTemp(temp);
        throw;
    }
}

}  // namespace

Logger& SettingsLog() {
    return Logger::get("util.settings");
}

std::string settingFilePath(const std::string& directory, const std::string& name) {
    std::string path = directory;
    // Example: ("/etc/zfw", "host") gives "/etc/zfw/" + prefix + "host"; an empty directory adds
    // no slash and yields a name relative to the working directory.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + kSettingFilePrefix + name;
}

std::string decodeSettingText(const std::string& content, const std::string& fileName) {
    // The size limit is checked before the control-character scan walks the text.
    if (content.size() > kMaxSettingSize)
        ZFW_THROW(IOException, 0, "Size of kset file(%s) exceeds the maximum size(%d bytes)",
                  fileName.c_str(), static_cast<int>(kMaxSettingSize));
    if (RefusedControl(content) != std::string::npos)
        ZFW_THROW(BadDataException, 0, "Control character is disallowed in %s file.",
                  fileName.c_str());
    // Exactly one trailing newline is dropped, the one RefusedControl tolerates; "a\n" becomes
    // "a".
    if (!content.empty() && content.back() == '\n') return content.substr(0, content.size() - 1);
    return content;
}

std::string readSettingFile(const std::string& path) {
    // O_NONBLOCK: a pipe put in place of the file must not hang the reader.
    UniqueDescriptor in(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) {
        // A missing file reads as an empty value, the same state writeSettingFile leaves by
        // deleting the file for an empty value.
        if (errno == ENOENT) return std::string();
        ZFW_THROW_ERRNO(IOException, errno, "Cannot open file %s", path.c_str());
    }
    struct stat info {};
    if (fstat(in.get(), &info) != 0)
        ZFW_THROW_ERRNO(IOException, errno, "Cannot stat file to %s", path.c_str());
    // fstat runs on the opened descriptor, so the type and size checks apply to the very file that
    // is read.
    if (!S_ISREG(info.st_mode)) ZFW_THROW(IOException, 0, "Cannot read file %s", path.c_str());
    // The size is checked before content is allocated, so a huge file never causes a huge
    // allocation.
    if (info.st_size > static_cast<off_t>(kMaxSettingSize))
        ZFW_THROW(IOException, 0, "Size of kset file(%s) exceeds the maximum size(%d bytes)",
                  path.c_str(), static_cast<int>(kMaxSettingSize));
    if (info.st_size == 0) return std::string();
    std::string content(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = read(in.get(), &content[done], content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ZFW_THROW_ERRNO(IOException, errno, "Cannot read file %s", path.c_str());
        // If the file shrinks after fstat, read reaches the end early and this throws instead of
        // returning zero padding.
        if (n == 0) ZFW_THROW(IOException, 0, "Cannot read all data in file %s", path.c_str());
        done += static_cast<size_t>(n);
    }
    // The same size and control-character rules as for writing are applied to the text that was
    // read.
    return decodeSettingText(content, path);
}

void writeSettingFile(const std::string& name, const std::string& value, bool readableByAll,
                      const std::string& directory) {
    // The lock is held across the whole removal or replacement, so writers in this process take
    // turns; because it is recursive, a caller that already holds it can call in.
    std::lock_guard<std::recursive_mutex> lock(SettingsMutex());
    const std::string file = settingFilePath(directory.empty() ? dataDir() : directory, name);
    // An empty value removes the file, and a file already missing counts as success.
    if (value.empty()) {
        if (unlink(file.c_str()) != 0 && errno != ENOENT)
            ZFW_THROW_ERRNO(IOException, errno, "Cannot remove file %s", file.c_str());
        return;
    }
    if (value.size() > kMaxSettingSize)
        ZFW_THROW(IOException, 0, "Size of kset file(%s) exceeded maximum size(%d bytes)",
                  file.c_str(), static_cast<int>(kMaxSettingSize));
    // A value the reader would refuse is refused here, before the old value is replaced.
    if (RefusedControl(value) != std::string::npos)
        ZFW_THROW(BadDataException, 0, "Control character is disallowed in %s file.", file.c_str());
    WriteThroughTemp(file, value, readableByAll);
}

}  // namespace zfw
