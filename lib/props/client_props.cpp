/*
 * Wraps the property store's typed lookups for a client context that may be null or may lack a
 * store or a log. Each call takes the value from the context's store, or the default when there is
 * no store. On a non-zero status it logs the store's report lines at the error level and returns
 * zero, null or false. When the log is enabled at the trace level, it then writes one line with
 * the key, default, status and result.
 */
#include "props/client_props.h"

#include "log/log_buffer.h"
#include "lrpc2/client_context.h"
#include "props/properties2.h"

namespace {

constexpr unsigned kTraceLevel = 0;
constexpr unsigned kErrorLevel = 4;

// A null context behaves as one with neither store nor log, so every lookup then gives its default
// and logs nothing.
Properties2Handle* storeOf(const ClientContext* ctx) { return ctx ? ctx->props : nullptr; }
LogBuffer* logOf(const ClientContext* ctx) { return ctx ? ctx->log : nullptr; }

bool tracing(const ClientContext* ctx) {
    LogBuffer* log = logOf(ctx);
    return log != nullptr && LogBufferIsEnabled(log, kTraceLevel);
}

void reportStatus(const ClientContext* ctx, const char* key, int status) {
    LogBuffer* log = logOf(ctx);
    if (log == nullptr) return;
    for (const std::string& line : propertyStatusMessages(key, status))
        LOG_BUFFER_LOG(log, kErrorLevel, "%s", line.c_str());
}

const char* boolText(bool value) { return value ? "true" : "false"; }
const char* textOrNull(const char* text) { return text ? text : "(null)"; }

// Lookups without a store run on an empty one, so defaults follow the store's own rules.
struct TemporaryStore {
    Properties2Handle* handle = nullptr;
    TemporaryStore() { newProps(&handle, PROPS_MODE_KEEP_REFS); }
    // Runs at the end of the enclosing block, after the lookup's result has already been copied
    // out.
    ~TemporaryStore() {
        if (handle != nullptr) deleteProps(handle);
    }
};

}  // namespace

const char* ClientGetProperty(ClientContext* ctx, const char* key, const char* def) {
    int status = 0;
    Properties2Handle* store = storeOf(ctx);
    // Without a store, status stays 0, so the default is returned as it is and no error is
    // reported.
    const char* value = store ? getPropertyWithDefault(store, key, def, &status) : def;
    if (status != 0) {
        reportStatus(ctx, textOrNull(key), status);
        value = nullptr;
    }
    if (tracing(ctx)) {
        // A null default or value is traced as an unquoted 0, so it can be told apart from the
        // text "0".
        const char* dq = def ? "\"" : "";
        const char* vq = value ? "\"" : "";
        LOG_BUFFER_LOG(logOf(ctx), kTraceLevel, "GetProperty('%s', %s%s%s) => %d, %s%s%s", textOrNull(key),
                       dq, def ? def : "0", dq, status, vq, value ? value : "0", vq);
    }
    return value;
}

int ClientGetPropertyInt(ClientContext* ctx, const char* key, int def) {
    int status = 0;
    Properties2Handle* store = storeOf(ctx);
    int value = store ? getInt(store, key, def, &status) : def;
    if (status != 0) {
        reportStatus(ctx, textOrNull(key), status);
        value = 0;
    }
    if (tracing(ctx))
        LOG_BUFFER_LOG(logOf(ctx), kTraceLevel, "GetPropertyInt('%s', %d) => status=%d, value=%d",
                       textOrNull(key), def, status, value);
    return value;
}

long ClientGetPropertyTime(ClientContext* ctx, const char* key, char unit, long count) {
    int status = 0;
    long value = 0;
    Properties2Handle* store = storeOf(ctx);
    if (store != nullptr) {
        value = getTime(store, key, unit, count, &status);
    } else {
        // getTime needs a store to convert the default to seconds (unit 'm' with count 5 gives
        // 300), so an empty store is made for this call instead of returning count unconverted.
        TemporaryStore empty;
        value = getTime(empty.handle, key, unit, count, &status);
    }
    if (status != 0) {
        reportStatus(ctx, textOrNull(key), status);
        value = 0;
    }
    if (tracing(ctx))
        LOG_BUFFER_LOG(logOf(ctx), kTraceLevel, "GetPropertyTime('%s', %d) => status=%d, value=%d",
                       textOrNull(key), static_cast<int>(count), status, static_cast<int>(value));
    return value;
}

bool ClientGetPropertyBool(ClientContext* ctx, const char* key, bool def) {
    int status = 0;
    Properties2Handle* store = storeOf(ctx);
    bool value = store ? getBool(store, key, def, &status) : def;
    if (status != 0) {
        reportStatus(ctx, textOrNull(key), status);
        value = false;
    }
    if (tracing(ctx))
        LOG_BUFFER_LOG(logOf(ctx), kTraceLevel, "GetPropertyBool('%s', %s) => %d, %s", textOrNull(key),
                       boolText(def), status, boolText(value));
    return value;
}

bool ClientIsStringInPropertyList(ClientContext* ctx, const char* key, const char* str,
                                  const char* defList) {
    int status = 0;
    bool found = false;
    Properties2Handle* store = storeOf(ctx);
    if (store != nullptr) {
        found = isStringInPropertyList(store, key, str, defList, &status);
    } else {
        TemporaryStore empty;
        // The default list is parsed by the store, so a lookup without a store still needs an
        // empty one.
        found = isStringInPropertyList(empty.handle, key, str, defList, &status);
    }
    if (status != 0) {
        reportStatus(ctx, textOrNull(key), status);
        found = false;
    }
    if (tracing(ctx))
        LOG_BUFFER_LOG(logOf(ctx), kTraceLevel, "IsInListPropertyList('%s', '%s') => %d, %s",
                       textOrNull(key), textOrNull(str), status, boolText(found));
    return found;
}
