// Logging of the audit-level code through the context's client log.
#pragma once

#include "log/log_buffer.h"
#include "log/log_sink.h"

#define AUDITLEVEL_LOG(buffer, level, ...)                          \
    do {                                                            \
        LogBuffer* auditLevelLog_ = (buffer);                       \
        if (auditLevelLog_ && LogBufferIsEnabled(auditLevelLog_, (level))) \
            LOG_BUFFER_LOG(auditLevelLog_, (level), __VA_ARGS__);   \
    } while (0)

// The same with the function name recorded given explicitly.
#define AUDITLEVEL_LOG_AS(buffer, level, function, ...)                          \
    do {                                                                         \
        LogBuffer* auditLevelLog_ = (buffer);                                    \
        if (auditLevelLog_ && LogBufferIsEnabled(auditLevelLog_, (level)))       \
            LogBufferLog(auditLevelLog_, (level), __FILE__, __LINE__, (function), \
                         __VA_ARGS__);                                           \
    } while (0)

// Reports a non-zero store status for key in the words of the configuration access layer.
void logStoreStatus(LogBuffer* log, unsigned level, const char* key, int status);
