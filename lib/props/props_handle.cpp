// Handle life cycle, operation table and loading.
#include "props_internal.h"

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

// Initialised by position, so each function must sit where Properties2Ops declares the matching
// member. Every handle gets its own copy of this table.
const Properties2Ops OPERATIONS = {
    saveProperty,  valueListToString,   setValueList,   reload,
    setProperty,   deleteProperty,      delPropertySet, getTime,
    expandEnvVariables, unExpandEnvVariables, getPropertyList, isLoaded,
    size,          releaseCached,       getProperty,    getPropertyWithDefault,
    getInt,        getUInt,             getBool,        isStringInPropertyList,
    getValueList,  loadFromStream,      loadFromFile,   setPropertyInternal,
    dump,
};

void openTrace(Properties2Handle* h, const char* envValue, const char* tracePattern) {
    if (envValue == nullptr || tracePattern == nullptr) return;
    // A level of 0, which atoi also gives for non-numeric text, lets none of the trace calls shown
    // here through.
    h->traceLevel = std::atoi(envValue);
    std::string path(tracePattern);
    size_t at = path.find("%d");
    // The first "%d" becomes the process id, giving each process its own trace file.
    if (at != std::string::npos) path.replace(at, 2, std::to_string(::getpid()));
    // If the open fails, traceFd is -1 and propsTraceOn keeps tracing off. O_NOFOLLOW refuses a
    // symbolic link as the last path component, and new files get mode 0600.
    h->traceFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Discards everything a previous load (or change) left behind; entries mutex held.
void resetForLoad(Properties2Handle* h) {
    if (!h->entries.empty()) {
        PROPS_TRACE(h, TRACE_DEBUG, "free properties in reload\n");
        freeProperties(h);
    }
    PROPS_TRACE(h, TRACE_DEBUG, "destroy freelist in reload\n");
    delFreeList(h);
}

int parseStream(Properties2Handle* h, FILE* stream, const char* siteDir) {
    int status = 0;
    try {
        readSiteVariables(h, siteDir);
        std::string line;
        for (;;) {
            int rc = readLogicalLine(stream, true, &line);
            if (rc == 0) break;
            if (rc < 0) {
                PROPS_TRACE(h, TRACE_ERROR, "Fail to read line from config file.\n");
                status = rc;
                break;
            }
            KeyValue kv;
            // Lines in which splitKeyValue finds no key are skipped.
            if (!splitKeyValue(line, &kv)) continue;
            // A key with no value leaves raw and value unset, which queries treat as having no
            // value.
            std::optional<std::string> raw, value;
            if (kv.value) {  // computed first: a redefinition may refer to the earlier value
                raw = transformVariables(h, h->mode, *kv.value);
                value = processRawValue(*raw);
            }
            PropEntry& e = defineEntry(h, ENTRY_PROPERTIES, kv.key);
            e.raw = std::move(raw);
            e.value = std::move(value);
        }
    } catch (const std::bad_alloc&) {
        PROPS_TRACE(h, TRACE_ERROR, "Memory allocation failure. At following line in config file: \n");
        status = -12;
    }
    // This is set even after an error, so isLoaded reports that a load ran, not that it succeeded.
    // Entries read before the error stay in the table.
    h->loaded = 1;
    if (status == 0)
        PROPS_TRACE(h, TRACE_DEBUG, "loadFromStream is OK\n");
    else
        PROPS_TRACE(h, TRACE_ERROR, "loadFromStream has error ", std::to_string(status).c_str(), "\n");
    return status;
}

}  // namespace

bool propsValid(const Properties2Handle* h) { return h != nullptr && h->magic == PROPS_MAGIC; }

const Properties2Ops* propsOps(Properties2Handle* h) { return propsValid(h) ? &h->ops : nullptr; }

int newPropsTraced(Properties2Handle** out, int mode, const char* envValue, const char* tracePattern) {
    // *out is cleared before anything can fail, so callers see null on every later error return.
    if (out == nullptr) return -5;
    *out = nullptr;
    Properties2Handle* h = new (std::nothrow) Properties2Handle();
    if (h == nullptr) return -12;
    h->mode = mode;
    openTrace(h, envValue, tracePattern);
    // magic is set only after openTrace, so PROPS_TRACE stays silent during construction. From
    // here on propsValid accepts the handle.
    h->magic = PROPS_MAGIC;
    h->ops = OPERATIONS;
    *out = h;
    return 0;
}

int newProps(Properties2Handle** out, int mode) {
    return newPropsTraced(out, mode, std::getenv(PROPS_DEBUG_ENV), PROPS_TRACE_PATTERN);
}

int newPropsFromFile(Properties2Handle** out, const char* path, int mode) {
    if (out == nullptr) return -5;
    *out = nullptr;
    if (path == nullptr || *path == '\0') return -2;
    int rc = newProps(out, mode);
    if (rc != 0) return rc;
    // On a load failure the handle stays in *out together with the non-zero code. The caller still
    // owns it and must release it with deleteProps.
    rc = loadFromFile(*out, path, mode);
    if (rc != 0) PROPS_TRACE(*out, TRACE_ERROR, "Error in opening config file: ", path, "\n");
    return rc;
}

// A null out is rejected by newProps with -5. A null stream makes the load fail with -22, and the
// handle is left in *out.
int newPropsFromStream(Properties2Handle** out, FILE* stream, int mode) {
    int rc = newProps(out, mode);
    if (rc != 0) return rc;
    rc = loadFromStream(*out, stream, mode);
    if (rc != 0) PROPS_TRACE(*out, TRACE_ERROR, "Error in opening config file from stream.\n");
    return rc;
}

int loadFromStreamAt(Properties2Handle* h, FILE* stream, int mode, const char* siteDir) {
    if (!propsValid(h)) return -5;
    if (stream == nullptr) return -22;
    EntriesLock lock(h);
    // The old entries are discarded before parsing starts, so a failed load keeps only what was
    // read before the failure.
    resetForLoad(h);
    h->loaded = 0;
    h->mode = mode;
    return parseStream(h, stream, siteDir);
}

int loadFromFileAt(Properties2Handle* h, const char* path, int mode, const char* siteDir) {
    if (!propsValid(h)) return -5;
    if (path == nullptr || *path == '\0') return -2;
    PROPS_TRACE(h, TRACE_TRACE, " Enter arg: ", path, "\n");
    EntriesLock lock(h);
    // The reset comes before the open, so a file that cannot be opened leaves the handle empty,
    // with loaded at 0.
    resetForLoad(h);
    h->loaded = 0;
    h->mode = mode;
    int fd = -1;
    // WAIVE_ALL sets all four waiver bits. A non-zero open status from 1 to 11 is turned into the
    // load code.
    int openStatus = openChecked(path, WAIVE_ALL, &fd);
    if (openStatus != 0) return openStatusToLoadStatus(openStatus);
    FILE* stream = ::fdopen(fd, "r");
    if (stream == nullptr) {
        ::close(fd);
        return -12;
    }
    int rc = parseStream(h, stream, siteDir);
    // fclose also closes fd, which fdopen handed over to the stream.
    std::fclose(stream);
    PROPS_TRACE(h, TRACE_TRACE, " Return: ", std::to_string(rc).c_str(), "\n");
    return rc;
}

int loadFromFile(Properties2Handle* h, const char* path, int mode) { return loadFromFileAt(h, path, mode, PROPS_SITE_DIR); }

int loadFromStream(Properties2Handle* h, FILE* stream, int mode) {
    return loadFromStreamAt(h, stream, mode, PROPS_SITE_DIR);
}

bool reload(Properties2Handle* h, const char* path, int* status) {
    int rc = -22;
    if (propsValid(h)) {
        // The mode is read under a short lock that is released before loading, because
        // loadFromFile takes the entries mutex itself and one thread cannot lock a std::mutex
        // twice.
        int mode;
        {
            EntriesLock lock(h);
            mode = h->mode;
        }
        rc = loadFromFile(h, path, mode);
    }
    // An invalid handle gives -22 here; a null or empty path gives -2 from loadFromFileAt.
    if (status) *status = rc;
    return rc == 0;
}

void deleteProps(Properties2Handle* h) {
    if (!propsValid(h)) return;
    {
        EntriesLock lock(h);
        freeProperties(h);
        delFreeList(h);
    }
    if (h->traceFd >= 0) ::close(h->traceFd);
    h->magic = 0;
    delete h;
}
