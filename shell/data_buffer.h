// The short history of child output that password prompts are recognised in: a ring of the most
// recent bytes, emptied by input and by an append that comes a whole second after the previous one.
#pragma once

#include <regex.h>
#include <time.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DataBuffer {
public:
    using Clock = std::function<struct timespec()>;

    // Storage of max(requestedSize, 8) bytes, holding one byte less so it stays zero-terminated.
    explicit DataBuffer(int requestedSize, Clock clock = RealTimeClock);
    ~DataBuffer();
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    // Compiles a prompt pattern (extended, case-insensitive); false when it does not compile.
    bool AddPattern(const char* text);
    // The same for an expression that can only match text whose last character other than
    // blank space is `last` (a prompt ending in ':'): other text never reaches the regex engine,
    // which spares the relay a case-folded search of the history for every chunk of output.
    bool AddPatternEndingIn(const char* text, char last);
    void Append(const char* data, size_t n);
    // True when the held text matches a pattern, tried in the order added; true with no pattern.
    bool MatchesPrompt();
    void Clear();

    int Capacity() const { return capacity_; }
    int Used() const { return used_; }
    int WritePos() const { return writePos_; }
    size_t PatternCount() const { return patterns_.size(); }
    // The held bytes, oldest first.
    std::string Contents() const;

    static struct timespec RealTimeClock();

private:
    struct RegexDeleter {
        void operator()(regex_t* re) const;
    };

    void WriteWrapped(const char* data, size_t n);
    const char* TextToTest();

    Clock clock_;
    std::vector<char> storage_;
    std::vector<char> linear_;
    int capacity_;
    int used_ = 0;
    int writePos_ = 0;
    struct timespec lastAppend_ = {0, 0};
    std::vector<std::unique_ptr<regex_t, RegexDeleter>> patterns_;
    std::vector<char> requiredLast_;  // per pattern; 0 when any text may match
};
