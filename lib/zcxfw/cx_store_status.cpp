/*
 * Writes each message that propertyStatusMessages gives for a store key and status to the
 * audit-level log as its own line, at the caller's level.
 */
#include <string>

#include "props/client_props.h"
#include "zcxfw/cx_auditlevel_log.h"

void logStoreStatus(LogBuffer* log, unsigned level, const char* key, int status) {
    for (const std::string& line : propertyStatusMessages(key, status)) {
        AUDITLEVEL_LOG(log, level, "%s", line.c_str());
    }
}
