/*
 * Writes printf-style diagnostics to the session's log sink, and returns before any argument
 * handling when the sink has that level disabled.
 */
#include "cxsh_log.h"

#include <cstdarg>

#include "session_state.h"

void CxLog(unsigned level, const char* format, ...) {
    if (!logSinkIsEnabled(gSession.log, level)) return;
    va_list args;
    va_start(args, format);
    logSinkWriteV(gSession.log, level, format, args);
    va_end(args);
}

bool CxLogEnabled(unsigned level) { return logSinkIsEnabled(gSession.log, level); }
