// Property file store: parses property files into named values, expands variables, answers typed
// queries, reads "file:" list files with ownership/permission checks and writes changes back.
//
// Results are 0 or negative errno values: -22 bad handle or argument, -12 no memory, -5 read error
// or unknown open failure, -2 missing file or entry, -1 no permission, -125 a file failed a
// security check. Strings and lists returned by queries belong to the handle and stay valid until
// the next load of the handle, releaseCached on them, or deleteProps.
#pragma once

#include <cstdio>
#include <string>

struct Properties2Handle;
struct ValueList;

enum { PROPS_MODE_KEEP_REFS = 0, PROPS_MODE_EXPAND = 1 };

// Operation table carried by every handle, in its fixed order.
struct Properties2Ops {
    int (*saveProperty)(Properties2Handle* h, const char* path);
    const char* (*valueListToString)(Properties2Handle* h, const ValueList* list, int mode, int* status);
    int (*setValueList)(Properties2Handle* h, const char* name, const ValueList* list, int mode);
    bool (*reload)(Properties2Handle* h, const char* path, int* status);
    int (*setProperty)(Properties2Handle* h, const char* name, const char* value);
    bool (*deleteProperty)(Properties2Handle* h, const char* name, int* status);
    bool (*delPropertySet)(Properties2Handle* h, const char* prefix, int* status);
    long (*getTime)(Properties2Handle* h, const char* name, char unit, long count, int* status);
    int (*expandEnvVariables)(Properties2Handle* h, std::string* text);
    int (*unExpandEnvVariables)(Properties2Handle* h, std::string* text);
    const ValueList* (*getPropertyList)(Properties2Handle* h, const char* prefix, int* status);
    bool (*isLoaded)(Properties2Handle* h);
    int (*size)(Properties2Handle* h);
    void (*releaseCached)(Properties2Handle* h, const void* obj);
    const char* (*getProperty)(Properties2Handle* h, const char* name, int* status);
    const char* (*getPropertyWithDefault)(Properties2Handle* h, const char* name, const char* def, int* status);
    int (*getInt)(Properties2Handle* h, const char* name, int def, int* status);
    unsigned int (*getUInt)(Properties2Handle* h, const char* name, unsigned int def, int* status);
    bool (*getBool)(Properties2Handle* h, const char* name, bool def, int* status);
    bool (*isStringInPropertyList)(Properties2Handle* h, const char* name, const char* str, const char* def,
                                   int* status);
    const ValueList* (*getValueList)(Properties2Handle* h, const char* name, const char* def, int* status);
    int (*loadFromStream)(Properties2Handle* h, FILE* stream, int mode);
    int (*loadFromFile)(Properties2Handle* h, const char* path, int mode);
    int (*setPropertyInternal)(Properties2Handle* h, const char* name, const char* rawValue);
    void (*dump)(Properties2Handle* h, FILE* stream);
};

// The operation table of a valid handle; null for a null or foreign pointer.
const Properties2Ops* propsOps(Properties2Handle* h);

// Construction and loading.
int newProps(Properties2Handle** out, int mode);
// How many configuration or list files of this process could not be opened for lack of
// descriptors or memory (EMFILE, ENFILE, ENOMEM; load status -12). A caller can cause these by
// the limits it sets, so a decision taken on defaults after one is not to be trusted.
int propsResourceFailures(void);
int newPropsFromFile(Properties2Handle** out, const char* path, int mode);
int newPropsFromStream(Properties2Handle** out, FILE* stream, int mode);
int loadFromFile(Properties2Handle* h, const char* path, int mode);
int loadFromStream(Properties2Handle* h, FILE* stream, int mode);
bool reload(Properties2Handle* h, const char* path, int* status);
void deleteProps(Properties2Handle* h);

// Queries. status (optional) is 0 on success, -22 for a bad handle or null name.
const char* getProperty(Properties2Handle* h, const char* name, int* status);
const char* getPropertyWithDefault(Properties2Handle* h, const char* name, const char* def, int* status);
int getInt(Properties2Handle* h, const char* name, int def, int* status);
unsigned int getUInt(Properties2Handle* h, const char* name, unsigned int def, int* status);
bool getBool(Properties2Handle* h, const char* name, bool def, int* status);
// Seconds; unit is one of s m h d w M y, count the default in that unit.
long getTime(Properties2Handle* h, const char* name, char unit, long count, int* status);
const ValueList* getValueList(Properties2Handle* h, const char* name, const char* def, int* status);
bool isStringInPropertyList(Properties2Handle* h, const char* name, const char* str, const char* def,
                            int* status);
// Three columns per row: name, value, raw value.
const ValueList* getPropertyList(Properties2Handle* h, const char* prefix, int* status);
int size(Properties2Handle* h);
bool isLoaded(Properties2Handle* h);
void dump(Properties2Handle* h, FILE* stream);

// Changes and saving.
int setProperty(Properties2Handle* h, const char* name, const char* value);
int setPropertyInternal(Properties2Handle* h, const char* name, const char* rawValue);
int setValueList(Properties2Handle* h, const char* name, const ValueList* list, int mode);
const char* valueListToString(Properties2Handle* h, const ValueList* list, int mode, int* status);
bool deleteProperty(Properties2Handle* h, const char* name, int* status);
bool delPropertySet(Properties2Handle* h, const char* prefix, int* status);
// A null path saves into "/etc/zandrelcx/zandrelcx.conf".
int saveProperty(Properties2Handle* h, const char* path);

// Variable transformations of the handle's mode, rewriting text in place.
int expandEnvVariables(Properties2Handle* h, std::string* text);
int unExpandEnvVariables(Properties2Handle* h, std::string* text);
void releaseCached(Properties2Handle* h, const void* obj);

// Escapes one text for storage as (part of) a value, as valueListToString does for a joined list.
// keepInternalRefs leaves keep-references markers ("$NAME$", "$$") untouched in mode 0.
std::string escapeValueText(const char* text, int mode, bool keepInternalRefs);

// Value lists: rows of one column (lists from values and list files) or three columns.
int valueListCount(const ValueList* list);  // 0 for null
int valueListColumns(const ValueList* list);  // 0 for null
const char* valueListItem(const ValueList* list, int row, int column);  // null when out of range
// Caller-built lists (for setValueList / valueListToString); freed with freeValueList.
ValueList* newValueList(int columns);
int valueListAppend(ValueList* list, const char* const* columns);  // copies `columns` strings
void freeValueList(ValueList* list);

// Text of a store status, for callers' messages.
const char* propsStatusText(int status);
