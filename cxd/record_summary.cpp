/*
 * Reads a whole session record to build a SessionSummary, or walks its data entries through a
 * callback. Both open the file with OpenRecord, which checks the magic. They then read with a
 * fresh RecordReader; because the reader uses pread at its own offset, it starts at 0 and must
 * call ReadHeader again.
 */
#include "record_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cxd {
namespace {

// Opens a record and checks its header; -1 with a message.
int OpenRecord(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return -1;
    }
    RecordReader reader(fd);
    if (!reader.ReadHeader()) {
        close(fd);
        *error = path + ": not a session record";
        return -1;
    }
    return fd;
}

}  // namespace

bool ReadSummary(const std::string& path, SessionSummary* summary, std::string* error) {
    const int fd = OpenRecord(path, error);
    if (fd < 0) return false;
    RecordReader reader(fd);
    reader.ReadHeader();
    bool started = false;
    bool sized = false;
    RecordReader::Result result;
    while ((result = reader.Next()) == RecordReader::kEntry) {
        const std::vector<uint8_t>& p = reader.payload();
        switch (reader.type()) {
            case EntryType::kStart: {
                Attributes a;
                // Only the first well-formed start entry fills the summary; later start entries
                // and resumes are ignored.
                if (started || !DecodeAttributes(p.data(), p.size(), &a)) break;
                started = true;
                summary->id = AttributeOf(a, "id");
                summary->user = AttributeOf(a, "user");
                // A missing or non-numeric uid gives 0.
                summary->uid = static_cast<uint32_t>(std::strtoul(AttributeOf(a, "uid").c_str(), nullptr, 10));
                summary->claimedUser = AttributeOf(a, "claimed-user");
                summary->tty = AttributeOf(a, "tty");
                summary->host = AttributeOf(a, "host");
                summary->term = AttributeOf(a, "term");
                summary->startUs = reader.timeUs();
                break;
            }
            case EntryType::kData: {
                DataEntry data;
                // Counts the data bytes of every stream, input included.
                if (DecodeData(p.data(), p.size(), &data)) summary->bytes += data.length;
                break;
            }
            case EntryType::kWinsize: {
                WinsizeEntry w;
                // The first well-formed window size is the one reported.
                if (!sized && DecodeWinsize(p.data(), p.size(), &w)) {
                    sized = true;
                    summary->columns = w.columns;
                    summary->rows = w.rows;
                }
                break;
            }
            // A later end entry overwrites the time of an earlier one.
            case EntryType::kEnd: summary->endUs = reader.timeUs(); break;
            default: break;
        }
    }
    close(fd);
    if (!started) {
        *error = path + ": the record has no session start";
        return false;
    }
    // Stopping on anything but a clean end, such as a cut or a corrupt entry, makes the record
    // damaged even if it has an end entry. Otherwise an endUs of 0 means the record is still open.
    summary->state = result != RecordReader::kEnd ? "damaged" : summary->endUs != 0 ? "ended" : "open";
    return true;
}

bool ForEachData(const std::string& path, const std::function<void(uint64_t, const DataEntry&)>& onData,
                 std::string* error) {
    const int fd = OpenRecord(path, error);
    if (fd < 0) return false;
    RecordReader reader(fd);
    reader.ReadHeader();
    // Reading stops at the first truncated or corrupt entry, yet true is still returned; only a
    // failure to open is reported.
    while (reader.Next() == RecordReader::kEntry) {
        if (reader.type() != EntryType::kData) continue;
        DataEntry data;
        if (DecodeData(reader.payload().data(), reader.payload().size(), &data)) onData(reader.timeUs(), data);
    }
    close(fd);
    return true;
}

}  // namespace cxd
