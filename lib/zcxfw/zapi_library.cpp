/*
 * Loads the optional directory client library at run time and forwards calls into it through a
 * table of resolved addresses. The first GetInstance call builds the single instance. Its
 * constructor looks for the library file, opens it, resolves every name in kFunctionNames into
 * functions_ and sets the availability flags. Each forwarder goes through Resolved, which throws
 * when its slot is empty. An exit handler unloads the library and clears the table, so calls made
 * after that throw instead of jumping into a closed library. RequireLibrary checks that both the
 * file and every function are present.
 */
#include "zcxfw/zapi_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include "zfw/exception.h"

// Indexed by the Function enum, so the two must stay in the same order. A swap would bind one
// function under another's signature.
const char* const ZapiLibrary::kFunctionNames[FUNCTION_COUNT] = {
    "zpqLdapSearchInfo",     "zpqGetAttributeBool",   "zpqIsObjectCategory",
    "zpqGetAttributeStr",    "zpqFreeString",         "zpqLdapSearchHandle",
    "zpqLdapSearchClose",    "zpqFreeObject",         "zpqSetOption",
    "zpqLdapSearchOpen",     "zpqValidateUserGroup",  "zpqLdapSearchNext",
    "zpqSessionOpen",        "zpqFreeStringList",     "zpqLookupObjectBySid",
    "zpqGetAttributeList",   "zpqGetZpqCodeStr",      "zpqSessionClose",
    "zpqLookupObjectByName", "zpqLdapFetch",          "zpqDomainFromDN",
    "zpqGetAuditLevel",      "zpqGetAttributeInt",    "zpqLookupObjectByUnixId",
};

namespace {

// Set once by CreateInstance and read by the exit handler registered just after it.
ZapiLibrary* gInstance = nullptr;

void UnloadInstanceAtExit() { gInstance->Unload(); }

// The instance is never destroyed: code running in later exit handlers may still ask it, and
// then finds it unloaded rather than freed.
ZapiLibrary* CreateInstance() {
    static const std::string directory =
        std::string(kZapiLibraryBaseDirectory) + kZapiLibrarySubdirectory;
    gInstance = new ZapiLibrary(directory);
    // Registered only after gInstance is set, so the handler always finds an instance.
    atexit(UnloadInstanceAtExit);
    return gInstance;
}

}  // namespace

// Loaded on first use rather than before main: most starts (every drop-out) never ask the
// directory, and a start must not pay for a library it does not use.
ZapiLibrary& ZapiLibrary::GetInstance() {
    // A function-local static is initialised once, even when the first calls race, so
    // CreateInstance runs a single time.
    static ZapiLibrary* instance = CreateInstance();
    return *instance;
}

ZapiLibrary::ZapiLibrary(const std::string& libraryDirectory)
    : libraryDirectory_(libraryDirectory), candidatePath_(libraryDirectory + kZapiLibraryFileName) {
    struct stat info;
    // A missing file leaves libraryPath_ empty: IsLoaded is false and dlopen is never tried.
    if (stat(candidatePath_.c_str(), &info) == 0) libraryPath_ = candidatePath_;
    if (libraryPath_.empty()) return;

    // RTLD_LAZY defers binding of the library's own undefined functions until they are first
    // called.
    handle_ = dlopen(libraryPath_.c_str(), RTLD_LAZY);
    // A failed dlopen returns with libraryPath_ already set. IsLoaded then reports true, and
    // RequireLibrary fails on the function check instead.
    if (!handle_) return;
    bool all = true;
    // Every name is resolved even after one is missing, so any function the library does export
    // stays callable.
    for (int i = 0; i < FUNCTION_COUNT; ++i) {
        functions_[i] = dlsym(handle_, kFunctionNames[i]);
        all = all && functions_[i] != nullptr;
    }
    allFunctionsAvailable_ = all;
    // Tracked on its own, so a library without some names can still answer audit-level queries.
    auditLevelAvailable_ = functions_[GET_AUDIT_LEVEL] != nullptr;
}

ZapiLibrary::~ZapiLibrary() { Unload(); }

void ZapiLibrary::Unload() {
    // The flags and the table are cleared before the handle is closed, and the handle is nulled,
    // so a second Unload only clears again.
    auditLevelAvailable_ = false;
    allFunctionsAvailable_ = false;
    functions_.fill(nullptr);
    libraryPath_.clear();
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

ZapiLibrary& ZapiLibrary::RequireLibrary() {
    // IsLoaded tests only the path. After a failed dlopen, the second check below is what throws.
    if (!IsLoaded()) {
        ZFW_THROW(zfw::SystemException, 0, "Load %s failed: %s", candidatePath_.c_str(),
                  "libzapi cannot be initialized");
    }
    if (!allFunctionsAvailable_) {
        ZFW_THROW(zfw::SystemException, 0, "Load %s failed: %s", candidatePath_.c_str(),
                  "Some core functions libzapi cannot be initialized");
    }
    return *this;
}

template <typename Fn>
Fn ZapiLibrary::Resolved(Function function) const {
    void* address = functions_[function];
    // An empty slot, whether never exported or cleared by Unload, throws rather than being called.
    if (!address) {
        ZFW_THROW(zfw::SystemException, 0, "Function %s of %s is not available",
                  kFunctionNames[function], candidatePath_.c_str());
    }
    return reinterpret_cast<Fn>(address);
}

int ZapiLibrary::LdapSearchInfo(ZpqSearch search, int* count) const {
    // Each forwarder returns the library's code unchanged; only an unavailable function throws.
    return Resolved<ZpqLdapSearchInfoFn>(LDAP_SEARCH_INFO)(search, count);
}
int ZapiLibrary::GetAttributeBool(ZpqObject object, const char* name, int* value) const {
    return Resolved<ZpqGetAttributeBoolFn>(GET_ATTRIBUTE_BOOL)(object, name, value);
}
int ZapiLibrary::IsObjectCategory(ZpqObject object, const char* category, int* result) const {
    return Resolved<ZpqIsObjectCategoryFn>(IS_OBJECT_CATEGORY)(object, category, result);
}
int ZapiLibrary::GetAttributeStr(ZpqObject object, const char* name, char** value) const {
    return Resolved<ZpqGetAttributeStrFn>(GET_ATTRIBUTE_STR)(object, name, value);
}
void ZapiLibrary::FreeString(char* text) const {
    Resolved<ZpqFreeStringFn>(FREE_STRING)(text);
}
int ZapiLibrary::LdapSearchHandle(ZpqSearch search, void** handle) const {
    return Resolved<ZpqLdapSearchHandleFn>(LDAP_SEARCH_HANDLE)(search, handle);
}
int ZapiLibrary::LdapSearchClose(ZpqSearch search) const {
    return Resolved<ZpqLdapSearchCloseFn>(LDAP_SEARCH_CLOSE)(search);
}
void ZapiLibrary::FreeObject(ZpqObject object) const {
    Resolved<ZpqFreeObjectFn>(FREE_OBJECT)(object);
}
int ZapiLibrary::SetOption(ZpqSession session, int option, const void* value) const {
    return Resolved<ZpqSetOptionFn>(SET_OPTION)(session, option, value);
}
int ZapiLibrary::LdapSearchOpen(ZpqSession session, const char* base, const char* filter,
                                ZpqSearch* search) const {
    return Resolved<ZpqLdapSearchOpenFn>(LDAP_SEARCH_OPEN)(session, base, filter, search);
}
int ZapiLibrary::ValidateUserGroup(ZpqSession session, const char* user, const char* group,
                                   int* member) const {
    return Resolved<ZpqValidateUserGroupFn>(VALIDATE_USER_GROUP)(session, user, group, member);
}
int ZapiLibrary::LdapSearchNext(ZpqSearch search, ZpqObject* object) const {
    return Resolved<ZpqLdapSearchNextFn>(LDAP_SEARCH_NEXT)(search, object);
}
int ZapiLibrary::SessionOpen(int mode, int flags, ZpqSession* session) const {
    return Resolved<ZpqSessionOpenFn>(SESSION_OPEN)(mode, flags, session);
}
void ZapiLibrary::FreeStringList(char** list) const {
    Resolved<ZpqFreeStringListFn>(FREE_STRING_LIST)(list);
}
int ZapiLibrary::LookupObjectBySid(ZpqSession session, const char* sid, ZpqObject* object) const {
    return Resolved<ZpqLookupObjectBySidFn>(LOOKUP_OBJECT_BY_SID)(session, sid, object);
}
int ZapiLibrary::GetAttributeList(ZpqObject object, const char* name, char*** values) const {
    return Resolved<ZpqGetAttributeListFn>(GET_ATTRIBUTE_LIST)(object, name, values);
}
const char* ZapiLibrary::GetZpqCodeStr(int code) const {
    // Also throws when unresolved, so a caller that formats an error code from another failure may
    // get an exception instead of text.
    return Resolved<ZpqGetZpqCodeStrFn>(GET_ZPQ_CODE_STR)(code);
}
int ZapiLibrary::SessionClose(ZpqSession session) const {
    return Resolved<ZpqSessionCloseFn>(SESSION_CLOSE)(session);
}
int ZapiLibrary::LookupObjectByName(ZpqSession session, const char* name, int kind,
                                    ZpqObject* object) const {
    return Resolved<ZpqLookupObjectByNameFn>(LOOKUP_OBJECT_BY_NAME)(session, name, kind, object);
}
int ZapiLibrary::LdapFetch(ZpqSession session, const char* dn, const char* attribute,
                           char*** values) const {
    return Resolved<ZpqLdapFetchFn>(LDAP_FETCH)(session, dn, attribute, values);
}
int ZapiLibrary::DomainFromDN(const char* dn, char** domain) const {
    return Resolved<ZpqDomainFromDNFn>(DOMAIN_FROM_DN)(dn, domain);
}
int ZapiLibrary::GetAuditLevel(ZpqSession session, const char* user, int* level) const {
    return Resolved<ZpqGetAuditLevelFn>(GET_AUDIT_LEVEL)(session, user, level);
}
int ZapiLibrary::GetAttributeInt(ZpqObject object, const char* name, int* value) const {
    return Resolved<ZpqGetAttributeIntFn>(GET_ATTRIBUTE_INT)(object, name, value);
}
int ZapiLibrary::LookupObjectByUnixId(ZpqSession session, unsigned id, int kind,
                                      ZpqObject* object) const {
    return Resolved<ZpqLookupObjectByUnixIdFn>(LOOKUP_OBJECT_BY_UNIX_ID)(session, id, kind,
                                                                         object);
}
