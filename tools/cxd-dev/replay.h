// Plays back the screen output of a recorded session with its original timing.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct ReplayChunk {
    double time = 0;  // seconds since the session started
    std::vector<uint8_t> data;
};

// The output and error-output data of a session record read from `in` (named `name` in
// messages), in order. False with a message naming the line when a data line cannot be read.
bool ParseSessionOutput(std::istream& in, const std::string& name,
                        std::vector<ReplayChunk>* chunks, std::string* error);
// The output and error-output data of a session record, in order. False with a message naming
// the line when a data line cannot be read.
bool ReadSessionOutput(const std::string& path, std::vector<ReplayChunk>* chunks,
                       std::string* error);
// Writes the chunks to fd, waiting between them the recorded time divided by speed.
bool PlayChunks(const std::vector<ReplayChunk>& chunks, double speed, int fd);
