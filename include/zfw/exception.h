// The exception family of the object layers. Constructing one leaves a DEBUG record in
// "util.except" so a failure is traced even when a caller catches it and carries on.
#pragma once

#include <exception>
#include <string>

class ZFWException : public std::exception {
public:
    ~ZFWException() override = default;
};

namespace zfw {

// Longest message an exception carries (raising sites format into 512 bytes).
constexpr std::size_t kMaxMessageLength = 511;

class Base_Exception : public ZFWException {
public:
    // logFlag: write the diagnostic record (every kind but "EndOfFileException" does).
    Base_Exception(const char* file, int line, const std::string& message, const char* typeName,
                   int code, int logFlag);
    ~Base_Exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

    int code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }

private:
    int code_;
    std::string message_;
    std::string file_;
    int line_;
};

// Message formatting of raising sites: printf rules, cut at 511 characters.
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<context>: <system error text>" for a failed system call; the context is taken literally.
std::string systemErrorMessage(int error, const char* context = "OS call failed");

}  // namespace zfw

// Declares a kind of the family; kinds add no fields. typeName is the default text for the
// diagnostic record; sites may pass the other spelling through the full constructor.
#define ZFW_DECLARE_EXCEPTION(Kind, defaultTypeName)                                         \
    class Kind : public ::zfw::Base_Exception {                                              \
    public:                                                                                  \
        Kind(const char* file, int line, const std::string& message, const char* typeName,   \
             int code, int logFlag)                                                          \
            : ::zfw::Base_Exception(file, line, message, typeName, code, logFlag) {}         \
        Kind(const char* file, int line, const std::string& message, int code = 0)           \
            : ::zfw::Base_Exception(file, line, message, defaultTypeName, code, 1) {}        \
    }

namespace zfw {
ZFW_DECLARE_EXCEPTION(SystemException, "zfw::SystemException");
ZFW_DECLARE_EXCEPTION(IOException, "zfw::IOException");
ZFW_DECLARE_EXCEPTION(NotFoundException, "zfw::NotFoundException");
ZFW_DECLARE_EXCEPTION(AlreadyException, "zfw::AlreadyException");
ZFW_DECLARE_EXCEPTION(BadDataException, "BadDataException");
ZFW_DECLARE_EXCEPTION(TryAgainException, "zfw::TryAgainException");
ZFW_DECLARE_EXCEPTION(EndOfFileException, "EndOfFileException");
ZFW_DECLARE_EXCEPTION(BufferFullException, "BufferFullException");
ZFW_DECLARE_EXCEPTION(QueueInterrupted, "QueueInterrupted");
}  // namespace zfw

ZFW_DECLARE_EXCEPTION(LRPC2Exception, "LRPC2Exception");

// Raise Kind with a printf-formatted message, recording this file and line.
#define ZFW_THROW(Kind, code, ...) \
    throw Kind(__FILE__, __LINE__, ::zfw::formatMessage(__VA_ARGS__), (code))

// Raise zfw::SystemException for a failed system call: "<context>: <error text>", code = error.
#define ZFW_THROW_SYSTEM(error, context)                                                     \
    do {                                                                                     \
        const int zfwError_ = (error);                                                       \
        throw ::zfw::SystemException(__FILE__, __LINE__,                                     \
                                     ::zfw::systemErrorMessage(zfwError_, (context)),        \
                                     zfwError_);                                             \
    } while (0)
