// The C interface of the directory-integration client library, as this program calls it.
// The library is loaded at run time; nothing links against it.
#pragma once

extern "C" {

// All three handle types are plain void*, so the compiler does not tell a session, an object and a
// search apart. Passing one where another belongs still compiles.
typedef void* ZpqSession;
typedef void* ZpqObject;
typedef void* ZpqSearch;

// Results are 0 on success and a library code otherwise (text from zpqGetZpqCodeStr).
typedef int (*ZpqLdapSearchInfoFn)(ZpqSearch search, int* count);
// Each typedef is the type that ZapiLibrary::Resolved casts a dlsym address to. A typedef that
// does not match the exported function still compiles and is called through that cast.
typedef int (*ZpqGetAttributeBoolFn)(ZpqObject object, const char* name, int* value);
typedef int (*ZpqIsObjectCategoryFn)(ZpqObject object, const char* category, int* result);
typedef int (*ZpqGetAttributeStrFn)(ZpqObject object, const char* name, char** value);
typedef void (*ZpqFreeStringFn)(char* text);
typedef int (*ZpqLdapSearchHandleFn)(ZpqSearch search, void** handle);
typedef int (*ZpqLdapSearchCloseFn)(ZpqSearch search);
typedef void (*ZpqFreeObjectFn)(ZpqObject object);
typedef int (*ZpqSetOptionFn)(ZpqSession session, int option, const void* value);
typedef int (*ZpqLdapSearchOpenFn)(ZpqSession session, const char* base, const char* filter,
                                   ZpqSearch* search);
typedef int (*ZpqValidateUserGroupFn)(ZpqSession session, const char* user, const char* group,
                                      int* member);
typedef int (*ZpqLdapSearchNextFn)(ZpqSearch search, ZpqObject* object);
// Session, object and search handles come back through out-parameters. The int result stays free
// for the library code.
typedef int (*ZpqSessionOpenFn)(int mode, int flags, ZpqSession* session);
typedef void (*ZpqFreeStringListFn)(char** list);
typedef int (*ZpqLookupObjectBySidFn)(ZpqSession session, const char* sid, ZpqObject* object);
typedef int (*ZpqGetAttributeListFn)(ZpqObject object, const char* name, char*** values);
// The only entry that returns text instead of a code: it turns a nonzero result of the others into
// a message.
typedef const char* (*ZpqGetZpqCodeStrFn)(int code);
typedef int (*ZpqSessionCloseFn)(ZpqSession session);
typedef int (*ZpqLookupObjectByNameFn)(ZpqSession session, const char* name, int kind,
                                       ZpqObject* object);
typedef int (*ZpqLdapFetchFn)(ZpqSession session, const char* dn, const char* attribute,
                              char*** values);
// Needs no session.
typedef int (*ZpqDomainFromDNFn)(const char* dn, char** domain);
typedef int (*ZpqGetAuditLevelFn)(ZpqSession session, const char* user, int* level);
typedef int (*ZpqGetAttributeIntFn)(ZpqObject object, const char* name, int* value);
// Takes an unsigned numeric id, where LookupObjectByName takes a name.
typedef int (*ZpqLookupObjectByUnixIdFn)(ZpqSession session, unsigned id, int kind,
                                         ZpqObject* object);
}
