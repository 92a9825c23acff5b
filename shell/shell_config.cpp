/*
 * Wraps the property store's typed getters. Every query reads gSession.props and writes its status
 * to gSession.propsStatus, which callers can inspect after the query. List membership takes its
 * own path and builds a temporary empty store when none is loaded. LogPropertyStatus turns a
 * non-zero store status into a log line for any caller.
 */
#include "shell_config.h"

#include "cxsh_log.h"
#include "props/properties2.h"
#include "session_state.h"

std::string CfgText(const char* key, const char* def) {
    const char* value = getPropertyWithDefault(gSession.props, key, def, &gSession.propsStatus);
    // A null value from the store becomes an empty string, since a std::string cannot be built
    // from null.
    return value != nullptr ? value : "";
}

int CfgInt(const char* key, int def) { return getInt(gSession.props, key, def, &gSession.propsStatus); }

unsigned CfgUInt(const char* key, unsigned def) {
    return getUInt(gSession.props, key, def, &gSession.propsStatus);
}

bool CfgBool(const char* key, bool def) { return getBool(gSession.props, key, def, &gSession.propsStatus); }

bool CfgInList(const char* key, const char* item, const char* defaultList) {
    int status = 0;
    bool found;
    if (gSession.props != nullptr) {
        found = isStringInPropertyList(gSession.props, key, item, defaultList, &status);
    } else {
        // Without a configuration the default list answers, read by an empty store (so "file:"
        // defaults work and no bad-handle status is reported).
        Properties2Handle* empty = nullptr;
        // The temporary store lives only for this one query and is deleted even when creating it
        // failed.
        status = newProps(&empty, PROPS_MODE_KEEP_REFS);
        found = status == 0 && isStringInPropertyList(empty, key, item, defaultList, &status);
        deleteProps(empty);
    }
    // The status is stored even when it is zero, so a successful query clears an earlier error.
    gSession.propsStatus = status;
    if (status != 0) LogPropertyStatus(CXL_INFO, key, status);
    return found;
}

void LogPropertyStatus(unsigned level, const char* key, int status) {
    switch (status) {
        case 0:
            return;
        case -125:
            CxLog(level,
                  "Error in parsing %s because of security reason.\nPlease make sure config file must "
                  "be:\n1. Owned by root.\n2. Not world writable.\n3. Not a symlink.\n4. Hardlink "
                  "count must be 1.\n",
                  key);
            return;
        case -2:
            CxLog(level, "Error in parsing %s because file does not exist.", key);
            return;
        case -1:
            CxLog(level, "Error in parsing %s because of permission denied.", key);
            return;
        // -5 logs its short line and then falls through to the generic line as well; codes not
        // listed get only the generic line.
        case -5:
            CxLog(level, "Error in parsing %s.", key);
            break;
        default:
            break;
    }
    CxLog(level, "Error in parsing %s. Parameter value may not be expected. (error=%d)", key, status);
}
