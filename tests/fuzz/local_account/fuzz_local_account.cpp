// Arbitrary bytes as a password file: the bounded line reader on buffers of every small size, and
// the look-ups by name and by id into record buffers too small and large enough.
#include <pwd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../support/fuzz_input_file.h"
#include "zcxfw/cx_line_reader.h"
#include "zcxfw/cx_local_account.h"

namespace {

// Every line handed back is terminated inside the buffer.
void readAllLines(const uint8_t* data, size_t size, size_t bufferSize) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file) return;
    std::vector<char> buffer(bufferSize + 1, 'Z');
    for (;;) {
        LineRead read = readBoundedLine(file, buffer.data(), bufferSize);
        if (read == LineRead::kEnd || read == LineRead::kError) break;
        if (read == LineRead::kLine && memchr(buffer.data(), '\0', bufferSize) == nullptr) {
            std::abort();
        }
        if (buffer[bufferSize] != 'Z') std::abort();
    }
    fclose(file);
}

// A found record's strings all lie inside the caller's buffer.
void checkRecord(const struct passwd& record, const char* buffer, size_t size) {
    for (const char* field :
         {record.pw_name, record.pw_passwd, record.pw_gecos, record.pw_dir, record.pw_shell}) {
        if (field < buffer || field + strlen(field) >= buffer + size) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t bufferSize = 1 + data[0] % 48;
    readAllLines(data + 1, size - 1, bufferSize);

    const char* path = WriteFuzzInputFile(data + 1, size - 1);
    struct passwd record;
    for (size_t recordSize : {bufferSize, size_t{4096}}) {
        std::vector<char> buffer(recordSize);
        for (const char* name : {"root", "bob", "+", "-bob"}) {
            if (localAccountByNameIn(path, name, &record, buffer.data(), recordSize) == 0) {
                checkRecord(record, buffer.data(), recordSize);
                if (strcmp(record.pw_name, name) != 0) std::abort();
            }
        }
        for (uid_t uid : {uid_t{0}, uid_t{1000}, static_cast<uid_t>(data[0])}) {
            if (localAccountByUidIn(path, uid, &record, buffer.data(), recordSize) == 0) {
                checkRecord(record, buffer.data(), recordSize);
                if (record.pw_uid != uid) std::abort();
            }
        }
    }
    return 0;
}
