// Session records as cxd and its commands read them: entries, payloads, the listing and the
// asciicast export of whatever bytes a damaged or forged record holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "commands.h"
#include "json_text.h"
#include "record_format.h"
#include "record_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An anonymous in-memory file lets the same bytes be read through the descriptor here and by
    // path further down.
    const int fd = memfd_create("record", MFD_CLOEXEC);
    if (fd < 0) return 0;
    // A short write leaves nothing sensible to read, so the input is skipped.
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    cxd::RecordReader reader(fd);
    if (reader.ReadHeader()) {
        // Decoders run on every entry's payload whatever its kind, so each one meets layouts meant
        // for the others.
        while (reader.Next() == cxd::RecordReader::kEntry) {
            const std::vector<uint8_t>& p = reader.payload();
            cxd::Attributes attributes;
            cxd::DataEntry entry;
            cxd::WinsizeEntry winsize;
            int32_t pid = 0;
            uint64_t value = 0;
            cxd::DecodeAttributes(p.data(), p.size(), &attributes);
            // The JSON and UTF-8 tail helpers only see bytes that DecodeData accepted, with the
            // length it reported.
            if (cxd::DecodeData(p.data(), p.size(), &entry)) {
                cxd::JsonString(entry.bytes, entry.length);
                cxd::IncompleteUtf8Tail(entry.bytes, entry.length);
            }
            cxd::DecodeWinsize(p.data(), p.size(), &winsize);
            cxd::DecodeInt32(p.data(), p.size(), &pid);
            cxd::DecodeUInt64(p.data(), p.size(), &value);
        }
    }
    // ReadSummary and WriteAsciicast open the record by path, so they read the memfd from its
    // start on their own.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    cxd::SessionSummary summary;
    std::string error;
    cxd::ReadSummary(path, &summary, &error);
    // The export is thrown away; only the reading of the record matters.
    if (FILE* sink = std::fopen("/dev/null", "w")) {
        cxd::WriteAsciicast(path, sink, &error);
        std::fclose(sink);
    }
    close(fd);
    return 0;
}
