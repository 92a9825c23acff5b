// The small client context the audit-policy and client-log code use to reach the daemon, and the
// one-shot requests built on the transport.
#pragma once

#include <cstddef>
#include <cstdint>

struct Lrpc2Connection;
struct Lrpc2Message;
struct Lrpc2MessageTable;
struct LogBuffer;
struct Properties2Handle;

constexpr const char* CX_CONFIG_FILE = "/etc/zandrelcx/zandrelcx.conf";
constexpr const char* CX_SOCKET_DIR = "/var/zandrelcx";
constexpr const char* CX_DEFAULT_SOCKET_NAME = "audit";
constexpr const char* CX_DEFAULT_SOCKET_PATH = "/var/zandrelcx/audit";
constexpr const char* OVERRIDE_MODE_VARIABLE = "ZPQ_OVERRIDE_MODE";

struct ClientContext {
    Properties2Handle* props;  // null: no configuration, every query answers its default
    LogBuffer* log;
    char* programName;
    uint32_t connectTimeout;  // seconds, for connecting and for the handshake
    uint32_t requestTimeout;  // seconds, for sending client-log records
    const Lrpc2MessageTable* table;
    Lrpc2Connection* connection;  // null until OpenLRPC2Session succeeds
    char* socketPath;
    bool ownsProps;  // the store was loaded here and is released with the context
};

// Fills `ctx`. With props null, loads "/etc/zandrelcx/zandrelcx.conf" (keep-references mode) and
// owns that store; a store passed in stays the caller's. Creates the client log buffer.
// Returns 0, or 2 when memory runs out (the context is then left empty).
int InitClientContext(ClientContext* ctx, const Lrpc2MessageTable* table, uint32_t logMessageId,
                      Properties2Handle* props, const char* logDestKey, const char* defaultLogDest,
                      const char* loggerName, const char* defaultLevel);
// As above with the configuration file named by the caller (tests, tools).
int InitClientContextFromFile(ClientContext* ctx, const char* configPath,
                              const Lrpc2MessageTable* table, uint32_t logMessageId,
                              const char* logDestKey, const char* defaultLogDest,
                              const char* loggerName, const char* defaultLevel);
// Closes the connection, releases the log buffer (replaying what it still holds) and the owned
// store. Safe on a zeroed context.
void ReleaseClientContext(ClientContext* ctx);

// 1 when connected (ctx->connection set), 0 otherwise (logged at DEBUG).
int OpenLRPC2Session(ClientContext* ctx);
// True exactly when ZPQ_OVERRIDE_MODE is "1".
bool IsOverrideEnabled(ClientContext* ctx);

// Like Lrpc2Exchange, but a time-out of 0 becomes 1 s and SIGPIPE is ignored during the call.
Lrpc2Message* Lrpc2ClientExchange(Lrpc2Connection* conn, Lrpc2Message* request, uint32_t timeout,
                                  int* code);

// Connects to socketPath, sends an empty message with `id`, waits up to `timeout` s (also the
// handshake time-out) for the reply. Connect time-out from "lrpc.connect.timeout" (default 5).
// 1 when the exchange succeeded, 0 otherwise.
int Lrpc2SendSimpleRequest(const char* socketPath, uint32_t id, uint32_t timeout);

// Shared variants, for consecutive requests to one daemon (a ping and the question after it):
// *shared, when set, is the connection an earlier request left open and is used first; a
// request that had to open its own connection leaves it in *shared when it succeeds. A kept
// connection that turns out closed is replaced by a fresh one for the same request; any failure
// closes it. The caller closes what is left with Lrpc2Close.
//
// An empty request with `id` and the caller's time-outs; the reply belongs to the caller, null
// with *code on failure.
Lrpc2Message* Lrpc2SimpleQueryShared(const char* socketPath, uint32_t id, uint32_t connectTimeout,
                                     uint32_t handshakeTimeout, uint32_t requestTimeout,
                                     Lrpc2Connection** shared, int* code);

// One-shot password-data queries; each opens and closes its own connection. The reply belongs
// to the caller (release with Lrpc2MsgFree); null with *code on failure.
Lrpc2Message* NSSGetPasswdDataByName(const char* socketPath, const char* name,
                                     uint32_t connectTimeout, uint32_t requestTimeout, int* code);
Lrpc2Message* NSSGetPasswdDataByUID(const char* socketPath, uint32_t uid, uint32_t connectTimeout,
                                    uint32_t requestTimeout, int* code);
Lrpc2Message* NSSGetPasswdDataByUIDShared(const char* socketPath, uint32_t uid,
                                          uint32_t connectTimeout, uint32_t requestTimeout,
                                          Lrpc2Connection** shared, int* code);
Lrpc2Message* NSSGetPasswdDataByName2(const char* socketPath, const char* name, bool flag,
                                      uint32_t connectTimeout, uint32_t requestTimeout, int* code);
Lrpc2Message* NSSGetPasswdDataByUID2(const char* socketPath, uint32_t uid, bool flag,
                                     uint32_t connectTimeout, uint32_t requestTimeout, int* code);

// Writes "/var/zandrelcx/" + the configured `cxd.socket` name (default "audit") into buf; falls
// back to the default name when the configured one does not fit. 1 when a path was written.
int Lrpc2BuildSocketName(char* buf, size_t size);
// The same with a store of the caller's (null: defaults).
int Lrpc2BuildSocketNameFrom(Properties2Handle* props, char* buf, size_t size);
