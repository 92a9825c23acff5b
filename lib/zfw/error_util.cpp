#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zfw/exception.h"
#include "zfw/log.h"

namespace zfw {
namespace {

std::string cut(const std::string& text) {
    return text.size() > kMaxMessageLength ? text.substr(0, kMaxMessageLength) : text;
}

}  // namespace

Base_Exception::Base_Exception(const char* file, int line, const std::string& message,
                               const char* typeName, int code, int logFlag)
    : code_(code), message_(cut(message)), file_(file ? file : ""), line_(line) {
    if (logFlag == 0) return;
    // End of stream is routine (queues end that way), so it leaves no trace.
    if (typeName != nullptr && std::strcmp(typeName, "EndOfFileException") == 0) return;
    Logger& logger = Logger::get("util.except");
    if (!logger.enabled(LVL_DEBUG)) return;
    logger.log(LVL_DEBUG, "error_util", 23, "Base_Exception", "%s %s (reference %s:%d rc: %d)",
               typeName ? typeName : "", message_.c_str(), file_.c_str(), line_, code_);
}

std::string formatMessage(const char* format, ...) {
    char buffer[kMaxMessageLength + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return written < 0 ? std::string() : std::string(buffer);
}

std::string systemErrorMessage(int error, const char* context) {
    char errorText[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error, errorText, sizeof errorText);
    // The context is copied, never used as a format: a '%' in it must not reach printf.
    std::string message = context ? context : "OS call failed";
    message += ": ";
    message += text;
    return cut(message);
}

}  // namespace zfw
