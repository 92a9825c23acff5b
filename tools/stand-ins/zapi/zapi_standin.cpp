// Test stand-in of the directory-integration client library. Audit levels come from a small
// text file of «user level» lines: the file named by ZAPI_STANDIN_LEVELS, else
// "/etc/zandrelpq/test-zapi-levels". A session opens only while that file is readable. The
// directory operations the shell never calls answer STANDIN_UNSUPPORTED.
#include "zapi_standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zcxfw/zapi_functions.h"

namespace {

// Answers audit-level queries by scanning a text file of name and number pairs whose path the
// session handle carries. The path comes from an environment variable, with a fixed default. Every
// directory query here reports unsupported. The free functions release memory with free, so
// callers must pass heap blocks from the malloc family.
constexpr char kLevelsVariable[] = "ZAPI_STANDIN_LEVELS";
constexpr char kDefaultLevelsPath[] = "/etc/zandrelpq/test-zapi-levels";

}  // namespace

// An empty variable counts as unset, so the default path is used.
std::string standinLevelsPath() {
    const char* path = getenv(kLevelsVariable);
    return path && *path ? path : kDefaultLevelsPath;
}

ZAPI_EXPORT int zpqGetAuditLevel(ZpqSession session, const char* user, int* level) {
    if (!session || !user || !level) return STANDIN_BAD;
    // The file is reopened on every call, so edits take effect on the next lookup without opening
    // a new session.
    FILE* file = fopen(static_cast<StandinSession*>(session)->levelsPath.c_str(), "r");
    if (!file) return STANDIN_BAD;
    char name[256];
    int value;
    int result = STANDIN_NOT_FOUND;
    // Each pass reads one word of at most 255 characters and one integer. The loop ends at end of
    // file or at the first pair that fails to parse, giving NOT_FOUND. The first match wins: with
    // lines "alice 3" and then "alice 5", the level is 3.
    while (fscanf(file, "%255s %d", name, &value) == 2) {
        if (strcmp(name, user) == 0) {
            *level = value;
            result = STANDIN_OK;
            break;
        }
    }
    fclose(file);
    return result;
}

ZAPI_EXPORT const char* zpqGetZpqCodeStr(int code) {
    switch (code) {
        case STANDIN_OK: return "success";
        case STANDIN_UNSUPPORTED: return "not supported";
        case STANDIN_NOT_FOUND: return "not found";
        // Any other code, including STANDIN_BAD, maps to this text.
        default: return "bad argument";
    }
}

ZAPI_EXPORT void zpqFreeString(char* text) { free(text); }

ZAPI_EXPORT void zpqFreeStringList(char** list) {
    if (!list) return;
    // The list must end with a null pointer. Each entry is freed, then the array itself.
    for (char** item = list; *item; ++item) free(*item);
    free(list);
}

ZAPI_EXPORT void zpqFreeObject(ZpqObject) {}

// These ignore their arguments and leave every output pointer untouched.
ZAPI_EXPORT int zpqLdapSearchInfo(ZpqSearch, int*) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqGetAttributeBool(ZpqObject, const char*, int*) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqIsObjectCategory(ZpqObject, const char*, int*) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqGetAttributeStr(ZpqObject, const char*, char**) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqLdapSearchHandle(ZpqSearch, void**) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqLdapSearchClose(ZpqSearch) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqSetOption(ZpqSession, int, const void*) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqLdapSearchOpen(ZpqSession, const char*, const char*, ZpqSearch*) {
    return STANDIN_UNSUPPORTED;
}
ZAPI_EXPORT int zpqValidateUserGroup(ZpqSession, const char*, const char*, int*) {
    return STANDIN_UNSUPPORTED;
}
ZAPI_EXPORT int zpqLdapSearchNext(ZpqSearch, ZpqObject*) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqLookupObjectBySid(ZpqSession, const char*, ZpqObject*) {
    return STANDIN_UNSUPPORTED;
}
ZAPI_EXPORT int zpqGetAttributeList(ZpqObject, const char*, char***) {
    return STANDIN_UNSUPPORTED;
}
ZAPI_EXPORT int zpqLookupObjectByName(ZpqSession, const char*, int, ZpqObject*) {
    return STANDIN_UNSUPPORTED;
}
ZAPI_EXPORT int zpqDomainFromDN(const char*, char**) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqGetAttributeInt(ZpqObject, const char*, int*) { return STANDIN_UNSUPPORTED; }
ZAPI_EXPORT int zpqLookupObjectByUnixId(ZpqSession, unsigned, int, ZpqObject*) {
    return STANDIN_UNSUPPORTED;
}
