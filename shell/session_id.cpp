/*
 * Picks the session id this process inherits from the environment. Nothing is inherited when the
 * parent is a listed terminal window program. Otherwise the first of two variables holding a
 * well-formed GUID wins.
 */
#include "session_id.h"

#include <cstdlib>

#include "audit_decision.h"
#include "props/properties2.h"
#include "zfw/guid.h"

std::string SelectInheritedSessionId(Properties2Handle* props, const std::string& parentName) {
    int status = 0;
    // A listed parent starts a session of its own, so an id that is set is still ignored.
    if (isStringInPropertyList(props, kParentGuiListKey, parentName.c_str(), kParentGuiListDefault,
                               &status)) {
        return "";
    }
    for (const char* name : {"CX_SESSION_ID_AUTH", "CX_SESSION_ID"}) {
        const char* value = std::getenv(name);
        if (zfw::IsGuidString(value)) return value;
    }
    return "";
}

std::string InheritedSessionId(Properties2Handle* props) {
    return SelectInheritedSessionId(props, GetParentProcessName());
}
