// The client context: configuration, client log and the connection to the daemon.
#include "lrpc2/client_context.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/log_buffer.h"
#include "log/log_sink.h"
#include "lrpc2/client_log_setup.h"
#include "lrpc2/lrpc2_connection.h"
#include "props/client_props.h"
#include "props/properties2.h"

namespace {

// Property keys read by fillContext; the two time-out keys are also printed by logNegative when
// their value is negative.
constexpr const char* kSocketKey = "cxd.socket";
constexpr const char* kConnectTimeoutKey = "lrpc.connect.timeout";
constexpr const char* kRequestTimeoutKey = "lrpc.timeout";
// Defaults in seconds, used when a time-out key is absent or negative; for example lrpc.timeout =
// -1 yields 300 and a DEBUG notice.
constexpr int kDefaultConnectTimeout = 5;
constexpr int kDefaultRequestTimeout = 300;

// A negative time-out is replaced by its default; the notice is logged once the log exists.
struct TimeoutSetting {
    const char* key;
    int read;
    int def;
    // The cast comes only after the sign check, so a negative read never wraps to a huge unsigned
    // time-out.
    uint32_t value() const { return static_cast<uint32_t>(read < 0 ? def : read); }
};

// Needs ctx->log, so fillContext calls it only after the log buffer exists; a non-negative read
// logs nothing.
void logNegative(ClientContext* ctx, const TimeoutSetting& setting) {
    if (setting.read >= 0) return;
    LOG_BUFFER_LOG(ctx->log, LOG_LEVEL_DEBUG,
                   "Illegal value for property %s: %d -- value must be non-negative. Using %d",
                   setting.key, setting.read, setting.def);
}

// Fills every owned field of a zeroed context. Properties are read before the log exists and the
// log is created last, so the time-out notices can be logged. Returns 0 or LOG_BUFFER_NO_MEMORY;
// initWith does the cleanup on failure.
int fillContext(ClientContext* ctx, const Lrpc2MessageTable* table, uint32_t logMessageId,
                bool configLoaded, const char* logDestKey, const char* defaultLogDest,
                const char* loggerName, const char* defaultLevel) {
    ctx->table = table;
    // The process's own name, read once: a start makes several contexts.
    static const std::string ownName = [] {
        char name[CLIENT_PROGRAM_NAME_MAX + 1];
        ClientReadProgramName("/proc/self/stat", name, sizeof name);
        return std::string(name);
    }();
    // Each context gets its own heap copy, freed by ReleaseClientContext. A failed strdup is only
    // checked after the properties are read.
    ctx->programName = strdup(ownName.c_str());

    const char* socketPath = ClientGetProperty(ctx, kSocketKey, CX_DEFAULT_SOCKET_PATH);
    // A null answer from the property lookup still yields the default path, so socketPath is null
    // only when strdup fails.
    ctx->socketPath = strdup(socketPath != nullptr ? socketPath : CX_DEFAULT_SOCKET_PATH);
    const TimeoutSetting connectTimeout{
        kConnectTimeoutKey, ClientGetPropertyInt(ctx, kConnectTimeoutKey, kDefaultConnectTimeout),
        kDefaultConnectTimeout};
    const TimeoutSetting requestTimeout{
        kRequestTimeoutKey, ClientGetPropertyInt(ctx, kRequestTimeoutKey, kDefaultRequestTimeout),
        kDefaultRequestTimeout};
    ctx->connectTimeout = connectTimeout.value();
    ctx->requestTimeout = requestTimeout.value();
    const char* logDest =
        logDestKey != nullptr ? ClientGetProperty(ctx, logDestKey, defaultLogDest) : defaultLogDest;
    // Without a loaded configuration the store is not consulted, and the threshold comes straight
    // from defaultLevel.
    const unsigned threshold =
        ClientLogThresholdFor(configLoaded ? ctx->props : nullptr, loggerName, defaultLevel);
    if (ctx->programName == nullptr || ctx->socketPath == nullptr) return LOG_BUFFER_NO_MEMORY;

    int rc = 0;
    // The log buffer gets the daemon's socket path, both time-outs, the message table and the log
    // message id. Any null result is reported as LOG_BUFFER_NO_MEMORY.
    ctx->log = LogBufferCreate(ctx->programName, logDest, threshold, ctx->socketPath,
                               ctx->connectTimeout, ctx->requestTimeout, table, logMessageId, &rc);
    if (ctx->log == nullptr) return LOG_BUFFER_NO_MEMORY;
    logNegative(ctx, connectTimeout);
    logNegative(ctx, requestTimeout);
    return 0;
}

// Starts from an all-zero context so that ReleaseClientContext, run after a failed fill, only
// frees what was set. An owned store is deleted along with it.
int initWith(ClientContext* ctx, Properties2Handle* props, bool owned, bool loaded,
             const Lrpc2MessageTable* table, uint32_t logMessageId, const char* logDestKey,
             const char* defaultLogDest, const char* loggerName, const char* defaultLevel) {
    memset(ctx, 0, sizeof *ctx);
    ctx->props = props;
    ctx->ownsProps = owned;
    const int rc = fillContext(ctx, table, logMessageId, loaded, logDestKey, defaultLogDest,
                               loggerName, defaultLevel);
    if (rc != 0) ReleaseClientContext(ctx);
    return rc;
}

int initFromFile(ClientContext* ctx, const char* path, const Lrpc2MessageTable* table,
                 uint32_t logMessageId, const char* logDestKey, const char* defaultLogDest,
                 const char* loggerName, const char* defaultLevel) {
    if (ctx == nullptr) return LOG_BUFFER_NO_MEMORY;
    Properties2Handle* props = nullptr;
    // A failed load leaves an empty store: every key then answers its default.
    const bool loaded = newPropsFromFile(&props, path, PROPS_MODE_KEEP_REFS) == 0;
    // The context owns whatever store was allocated, loaded or not. Only a successful load lets
    // the logger-name rule read levels from it.
    return initWith(ctx, props, props != nullptr, loaded, table, logMessageId, logDestKey,
                    defaultLogDest, loggerName, defaultLevel);
}

}  // namespace

int InitClientContext(ClientContext* ctx, const Lrpc2MessageTable* table, uint32_t logMessageId,
                      Properties2Handle* props, const char* logDestKey, const char* defaultLogDest,
                      const char* loggerName, const char* defaultLevel) {
    if (ctx == nullptr) return LOG_BUFFER_NO_MEMORY;
    // No store from the caller, so the default configuration file is loaded and owned.
    if (props == nullptr) {
        return initFromFile(ctx, CX_CONFIG_FILE, table, logMessageId, logDestKey, defaultLogDest,
                            loggerName, defaultLevel);
    }
    // A caller's store is treated as loaded and is never deleted by the context.
    return initWith(ctx, props, false, true, table, logMessageId, logDestKey, defaultLogDest,
                    loggerName, defaultLevel);
}

int InitClientContextFromFile(ClientContext* ctx, const char* configPath,
                              const Lrpc2MessageTable* table, uint32_t logMessageId,
                              const char* logDestKey, const char* defaultLogDest,
                              const char* loggerName, const char* defaultLevel) {
    return initFromFile(ctx, configPath, table, logMessageId, logDestKey, defaultLogDest,
                        loggerName, defaultLevel);
}

void ReleaseClientContext(ClientContext* ctx) {
    if (ctx == nullptr) return;
    // The connection and the log buffer go first, then the store and the strings. The final memset
    // leaves the all-zero state initWith starts from, so a repeated call sees only nulls and a
    // false ownsProps.
    Lrpc2Close(ctx->connection);
    LogBufferRelease(ctx->log);
    if (ctx->ownsProps) deleteProps(ctx->props);
    free(ctx->programName);
    free(ctx->socketPath);
    memset(ctx, 0, sizeof *ctx);
}

int OpenLRPC2Session(ClientContext* ctx) {
    if (ctx == nullptr) return 0;
    // An existing connection is reused as it is; no liveness check is made.
    if (ctx->connection != nullptr) return 1;
    int rc = 0;
    // The connect time-out bounds both the connect and the handshake; requestTimeout is not used
    // here.
    ctx->connection = Lrpc2Connect(ctx->socketPath, ctx->table, ctx->connectTimeout,
                                   ctx->connectTimeout, &rc);
    if (ctx->connection != nullptr) return 1;
    const char* text = Lrpc2ErrorText(rc);
    // errno still holds the failure's value, because the connect code restores errno after closing
    // a failed connection.
    LOG_BUFFER_LOG(ctx->log, LOG_LEVEL_DEBUG, "Failed to open connection to cxd through '%s' %s (%s)",
                   ctx->socketPath != nullptr ? ctx->socketPath : "",
                   text != nullptr ? text : "Unknown error", strerror(errno));
    return 0;
}

bool IsOverrideEnabled(ClientContext* ctx) {
    const char* value = getenv(OVERRIDE_MODE_VARIABLE);
    // Only the exact string "1" enables override mode; "true" or "01" do not.
    if (value == nullptr || strcmp(value, "1") != 0) return false;
    if (ctx != nullptr) {
        LOG_BUFFER_LOG(ctx->log, LOG_LEVEL_TRACE, "%s=1, assuming override mode",
                       OVERRIDE_MODE_VARIABLE);
    }
    return true;
}
