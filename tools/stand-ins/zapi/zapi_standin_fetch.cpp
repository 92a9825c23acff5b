// The one function the reduced stand-in leaves out.
#include "zapi_standin.h"

#include "zcxfw/zapi_functions.h"

ZAPI_EXPORT int zpqLdapFetch(ZpqSession, const char*, const char*, char***) {
    return STANDIN_UNSUPPORTED;
}
