// Loader of the optional directory-integration client library: opened once at start-up from the
// product directory, its function table resolved by name, kept until the program exits.
#pragma once

#include <array>
#include <string>

#include "zcxfw/zapi_functions.h"

constexpr char kZapiLibraryBaseDirectory[] = "/usr/share/zandrelpq/";
constexpr char kZapiLibrarySubdirectory[] = "lib64";
constexpr char kZapiLibraryFileName[] = "/libzapi.so";

class ZapiLibrary {
public:
    // The functions in the order they are resolved.
    enum Function {
        LDAP_SEARCH_INFO,
        GET_ATTRIBUTE_BOOL,
        IS_OBJECT_CATEGORY,
        GET_ATTRIBUTE_STR,
        FREE_STRING,
        LDAP_SEARCH_HANDLE,
        LDAP_SEARCH_CLOSE,
        FREE_OBJECT,
        SET_OPTION,
        LDAP_SEARCH_OPEN,
        VALIDATE_USER_GROUP,
        LDAP_SEARCH_NEXT,
        SESSION_OPEN,
        FREE_STRING_LIST,
        LOOKUP_OBJECT_BY_SID,
        GET_ATTRIBUTE_LIST,
        GET_ZPQ_CODE_STR,
        SESSION_CLOSE,
        LOOKUP_OBJECT_BY_NAME,
        LDAP_FETCH,
        DOMAIN_FROM_DN,
        GET_AUDIT_LEVEL,
        GET_ATTRIBUTE_INT,
        LOOKUP_OBJECT_BY_UNIX_ID,
        FUNCTION_COUNT
    };
    // Exported name of each function, indexed by Function.
    static const char* const kFunctionNames[FUNCTION_COUNT];

    // The loader of "/usr/share/zandrelpq/lib64/libzapi.so", created during static
    // initialisation. Its library is closed when the program exits; from then on it reports
    // itself as not loaded.
    static ZapiLibrary& GetInstance();

    // Loads libraryDirectory + "/libzapi.so" when that file exists.
    explicit ZapiLibrary(const std::string& libraryDirectory);
    ~ZapiLibrary();
    ZapiLibrary(const ZapiLibrary&) = delete;
    ZapiLibrary& operator=(const ZapiLibrary&) = delete;

    bool IsLoaded() const { return !libraryPath_.empty(); }
    bool AllFunctionsAvailable() const { return allFunctionsAvailable_; }
    bool AuditLevelAvailable() const { return auditLevelAvailable_; }
    const std::string& LibraryDirectory() const { return libraryDirectory_; }
    // The candidate path, for messages.
    const std::string& LibraryPath() const { return candidatePath_; }

    // This loader when the library was found with every function; otherwise throws
    // zfw::SystemException "Load <candidate path> failed: <reason>".
    ZapiLibrary& RequireLibrary();

    // Closes the library and clears the table and both flags.
    void Unload();

    // Forwarding operations: call the library function with the caller's arguments. A function
    // the library does not export throws zfw::SystemException instead of calling through null.
    int LdapSearchInfo(ZpqSearch search, int* count) const;
    int GetAttributeBool(ZpqObject object, const char* name, int* value) const;
    int IsObjectCategory(ZpqObject object, const char* category, int* result) const;
    int GetAttributeStr(ZpqObject object, const char* name, char** value) const;
    void FreeString(char* text) const;
    int LdapSearchHandle(ZpqSearch search, void** handle) const;
    int LdapSearchClose(ZpqSearch search) const;
    void FreeObject(ZpqObject object) const;
    int SetOption(ZpqSession session, int option, const void* value) const;
    int LdapSearchOpen(ZpqSession session, const char* base, const char* filter,
                       ZpqSearch* search) const;
    int ValidateUserGroup(ZpqSession session, const char* user, const char* group,
                          int* member) const;
    int LdapSearchNext(ZpqSearch search, ZpqObject* object) const;
    int SessionOpen(int mode, int flags, ZpqSession* session) const;
    void FreeStringList(char** list) const;
    int LookupObjectBySid(ZpqSession session, const char* sid, ZpqObject* object) const;
    int GetAttributeList(ZpqObject object, const char* name, char*** values) const;
    const char* GetZpqCodeStr(int code) const;
    int SessionClose(ZpqSession session) const;
    int LookupObjectByName(ZpqSession session, const char* name, int kind,
                           ZpqObject* object) const;
    int LdapFetch(ZpqSession session, const char* dn, const char* attribute,
                  char*** values) const;
    int DomainFromDN(const char* dn, char** domain) const;
    int GetAuditLevel(ZpqSession session, const char* user, int* level) const;
    int GetAttributeInt(ZpqObject object, const char* name, int* value) const;
    int LookupObjectByUnixId(ZpqSession session, unsigned id, int kind, ZpqObject* object) const;

private:
    template <typename Fn>
    Fn Resolved(Function function) const;

    bool auditLevelAvailable_ = false;
    bool allFunctionsAvailable_ = false;
    std::string libraryDirectory_;
    std::string libraryPath_;
    std::string candidatePath_;
    std::array<void*, FUNCTION_COUNT> functions_{};
    void* handle_ = nullptr;
};
