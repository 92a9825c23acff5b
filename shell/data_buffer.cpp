#include "data_buffer.h"

#include <algorithm>
#include <cstring>

#include "cxsh_log.h"

namespace {
constexpr int kMinimumStorage = 8;

bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether text (up to its first NUL, as the regex engine reads it) may end in `last` followed by
// white space only. A byte above 127 might belong to a multibyte space, so it leaves the
// decision to the expression.
bool MayEndIn(const char* text, char last) {
    size_t n = strlen(text);
    while (n > 0 && IsAsciiSpace(text[n - 1])) --n;
    if (n == 0) return false;
    const char c = text[n - 1];
    return c == last || static_cast<unsigned char>(c) > 127;
}

}  // namespace

struct timespec DataBuffer::RealTimeClock() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

void DataBuffer::RegexDeleter::operator()(regex_t* re) const {
    regfree(re);
    delete re;
}

DataBuffer::DataBuffer(int requestedSize, Clock clock)
    : clock_(std::move(clock)),
      storage_(static_cast<size_t>(std::max(requestedSize, kMinimumStorage)), '\0'),
      linear_(storage_.size(), '\0'),
      capacity_(static_cast<int>(storage_.size()) - 1) {}

DataBuffer::~DataBuffer() = default;

bool DataBuffer::AddPattern(const char* text) {
    std::unique_ptr<regex_t, RegexDeleter> re(new regex_t);
    if (regcomp(re.get(), text, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
        // regcomp leaves nothing to free on failure.
        delete re.release();
        CxLog(CXL_DEBUG, "%s is not a valid extended regular expression. Pattern ignored.", text);
        return false;
    }
    patterns_.push_back(std::move(re));
    requiredLast_.push_back(0);
    return true;
}

bool DataBuffer::AddPatternEndingIn(const char* text, char last) {
    if (!AddPattern(text)) return false;
    requiredLast_.back() = last;
    return true;
}

void DataBuffer::WriteWrapped(const char* data, size_t n) {
    size_t pos = static_cast<size_t>(writePos_);
    size_t first = std::min(n, static_cast<size_t>(capacity_) - pos);
    memcpy(storage_.data() + pos, data, first);
    memcpy(storage_.data(), data + first, n - first);
}

void DataBuffer::Append(const char* data, size_t n) {
    struct timespec now = clock_();
    // Deliberately not a plain "one second passed" test: a later second with a smaller nanosecond
    // part keeps the history, which is how prompts split over a second boundary stay joined.
    if (now.tv_sec > lastAppend_.tv_sec && now.tv_nsec >= lastAppend_.tv_nsec) {
        memset(storage_.data(), 0, storage_.size());
        used_ = 0;
        writePos_ = 0;
    }
    lastAppend_ = now;

    size_t capacity = static_cast<size_t>(capacity_);
    if (n < capacity) {
        WriteWrapped(data, n);
        bool reachesEnd = static_cast<size_t>(writePos_) + n >= capacity;
        if (used_ < capacity_ && !reachesEnd) {
            used_ += static_cast<int>(n);
        } else {
            used_ = capacity_;
        }
        writePos_ += static_cast<int>(n);
        if (writePos_ >= capacity_) writePos_ -= capacity_;
    } else {
        // Only the newest bytes fit; written from writePos on, they read back in order from there.
        WriteWrapped(data + (n - capacity), capacity);
        used_ = capacity_;
    }
}

const char* DataBuffer::TextToTest() {
    if (used_ != capacity_) return storage_.data();
    memset(linear_.data(), 0, static_cast<size_t>(capacity_) + 1);
    size_t tail = static_cast<size_t>(capacity_ - writePos_);
    memcpy(linear_.data(), storage_.data() + writePos_, tail);
    memcpy(linear_.data() + tail, storage_.data(), static_cast<size_t>(writePos_));
    return linear_.data();
}

bool DataBuffer::MatchesPrompt() {
    const char* text = TextToTest();
    // The held bytes may be typed keys read from /dev/tty, so only their amount goes to the log.
    CxLog(CXL_TRACE, "data stored in DataBuffer (%d bytes). checking patterns", used_);
    if (patterns_.empty()) return true;
    for (size_t i = 0; i < patterns_.size(); ++i) {
        if (requiredLast_[i] != 0 && !MayEndIn(text, requiredLast_[i])) continue;
        if (regexec(patterns_[i].get(), text, 0, nullptr, 0) == 0) return true;
    }
    return false;
}

void DataBuffer::Clear() {
    memset(storage_.data(), 0, static_cast<size_t>(capacity_));
    used_ = 0;
    writePos_ = 0;
    lastAppend_ = {0, 0};
}

std::string DataBuffer::Contents() const {
    if (used_ != capacity_) return std::string(storage_.data(), static_cast<size_t>(used_));
    std::string out(storage_.data() + writePos_, static_cast<size_t>(capacity_ - writePos_));
    out.append(storage_.data(), static_cast<size_t>(writePos_));
    return out;
}
