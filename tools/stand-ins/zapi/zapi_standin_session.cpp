// Session functions of the stand-in; the variant without them makes every lookup throw.
#include <cstdio>
#include <string>

#include "zapi_standin.h"
#include "zcxfw/zapi_functions.h"

ZAPI_EXPORT int zpqSessionOpen(int mode, int flags, ZpqSession* session) {
    if (!session || mode != 1 || flags != 16) return STANDIN_BAD;
    std::string path = standinLevelsPath();
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return STANDIN_UNSUPPORTED;
    fclose(file);
    *session = new StandinSession{path};
    return STANDIN_OK;
}

ZAPI_EXPORT int zpqSessionClose(ZpqSession session) {
    if (!session) return STANDIN_BAD;
    delete static_cast<StandinSession*>(session);
    return STANDIN_OK;
}

