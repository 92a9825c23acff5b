/*
 * Turns a session record into timed output chunks and writes them back out. ParseSessionOutput
 * keeps only data lines of the output and error streams, taking each line's t= time and unescaping
 * its data= text; PlayChunks then sleeps until each chunk's time, divided by speed, measured from
 * one start instant.
 */
#include "replay.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "escape.h"
#include "zfw/file_util.h"

namespace {

// The value of " name=" in a record line, up to the next blank; "" when absent.
std::string WordValue(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    // When no blank follows, find returns npos and substr takes the rest of the line; for "
    // kind=data seq=3" and kind this gives data.
    return line.substr(start, line.find(' ', start) - start);
}
}  // namespace

bool ParseSessionOutput(std::istream& in, const std::string& name,
                        std::vector<ReplayChunk>* chunks, std::string* error) {
    std::string line;
    // number counts every line, skipped or not, so an error names the file's own line.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.compare(0, 2, "t=") != 0 || WordValue(line, "kind") != "data") continue;
        const std::string stream = WordValue(line, "stream");
        if (stream != "output" && stream != "error") continue;
        ReplayChunk chunk;
        chunk.time = std::strtod(line.c_str() + 2, nullptr);
        const size_t field = line.find(" data=");
        // A data line with no data= field leaves pos at the end, where UnescapeBytes fails and the
        // line is reported.
        size_t pos = field == std::string::npos ? line.size() : field + 6;
        if (line.compare(pos, 4, "null") == 0) continue;  // a message without data
        // A time that is not a finite count of seconds from the start would stall the replay.
        if (!std::isfinite(chunk.time) || chunk.time < 0 || !UnescapeBytes(line, &pos, &chunk.data)) {
            *error = name + ":" + std::to_string(number) + ": unreadable data line";
            return false;
        }
        chunks->push_back(std::move(chunk));
    }
    return true;
}

bool ReadSessionOutput(const std::string& path, std::vector<ReplayChunk>* chunks,
                       std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    return ParseSessionOutput(file, path, chunks, error);
}

bool PlayChunks(const std::vector<ReplayChunk>& chunks, double speed, int fd) {
    const auto start = std::chrono::steady_clock::now();
    for (const ReplayChunk& chunk : chunks) {
        // Waiting for offsets from one start, not for gaps, keeps delays from adding up; with
        // speed 2 a chunk at 3 s is written 1.5 s in, and one whose time has passed is written at
        // once.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(chunk.time / speed));
        if (!zfw::WriteAll(fd, chunk.data.data(), chunk.data.size())) return false;
    }
    return true;
}
