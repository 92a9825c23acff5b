// The shell's diagnostics: the session's client log sink ("zcx.cxsh", facility auth).
#pragma once

#include "log/log_sink.h"

enum CxLogLevel : unsigned {
    CXL_TRACE = LOG_LEVEL_TRACE,
    CXL_DEBUG = LOG_LEVEL_DEBUG,
    CXL_INFO = LOG_LEVEL_INFO,
    CXL_WARN = LOG_LEVEL_WARNING,
    CXL_ERROR = LOG_LEVEL_ERROR,
    CXL_FATAL = LOG_LEVEL_FATAL,
};

void CxLog(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool CxLogEnabled(unsigned level);
