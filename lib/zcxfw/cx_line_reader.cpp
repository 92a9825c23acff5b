#include "zcxfw/cx_line_reader.h"

// Byte by byte rather than with fgets: a NUL byte inside a line must not hide how much of the line
// was read, or the tail of an overlong line would come back as a line of its own.
LineRead readBoundedLine(FILE* file, char* buffer, size_t size) {
    if (size == 0) return LineRead::kError;
    size_t length = 0;
    bool overlong = false;
    int c;
    while ((c = getc(file)) != EOF && c != '\n') {
        if (length + 1 < size) {
            buffer[length++] = static_cast<char>(c);
        } else {
            overlong = true;
        }
    }
    buffer[length] = '\0';
    if (c == EOF) {
        if (ferror(file)) return LineRead::kError;
        if (length == 0 && !overlong) return LineRead::kEnd;
    }
    return overlong ? LineRead::kOverlong : LineRead::kLine;
}
