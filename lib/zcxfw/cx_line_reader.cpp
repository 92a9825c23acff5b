#include "zcxfw/cx_line_reader.h"

#include <cstring>

LineRead readBoundedLine(FILE* file, char* buffer, size_t size) {
    if (!fgets(buffer, static_cast<int>(size), file)) {
        return ferror(file) ? LineRead::kError : LineRead::kEnd;
    }
    size_t length = strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') {
        buffer[length - 1] = '\0';
        return LineRead::kLine;
    }
    if (length + 1 < size) return LineRead::kLine;
    int c = fgetc(file);
    if (c == '\n' || c == EOF) return LineRead::kLine;
    while ((c = fgetc(file)) != EOF && c != '\n') {
    }
    return LineRead::kOverlong;
}
