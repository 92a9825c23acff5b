// Reading text files line by line into a fixed buffer.
#pragma once

#include <cstddef>
#include <cstdio>

enum class LineRead { kLine, kOverlong, kEnd, kError };

// Reads one line into buffer without its newline. A line too long for the buffer is consumed
// whole and reported as overlong, so its tail is never taken for a line of its own.
LineRead readBoundedLine(FILE* file, char* buffer, size_t size);
