// One-shot requests: each opens its own connection, exchanges one message and closes, unless
// the caller shares one connection between consecutive requests.
#include "lrpc2/client_context.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "props/properties2.h"

namespace {

// Connect time-out in seconds when lrpc.connect.timeout is absent from the configuration.
constexpr unsigned kDefaultConnectTimeout = 5;

// What a request adds after its id; null for an empty message.
using FieldWriter = int (*)(Lrpc2Message* msg, const void* arg);

// withFlag decides whether flag is appended as a bool after the name; only the "2" requests set
// it.
struct NameArg {
    const char* name;
    bool withFlag;
    bool flag;
};

struct UidArg {
    uint32_t uid;
    bool withFlag;
    bool flag;
};

// Adds the name as a string, then the optional bool, and returns the first failing add's code.
int writeName(Lrpc2Message* msg, const void* arg) {
    const auto* a = static_cast<const NameArg*>(arg);
    int rc = Lrpc2MsgAddString(msg, a->name);
    if (rc == LRPC2_OK && a->withFlag) rc = Lrpc2MsgAddBool(msg, a->flag);
    return rc;
}

int writeUid(Lrpc2Message* msg, const void* arg) {
    const auto* a = static_cast<const UidArg*>(arg);
    int rc = Lrpc2MsgAddUInt32(msg, a->uid);
    if (rc == LRPC2_OK && a->withFlag) rc = Lrpc2MsgAddBool(msg, a->flag);
    return rc;
}

// A connection that failed this way may have been closed by the daemon while it was kept; the
// request is then asked again on a connection of its own, as a lone request would have been.
bool closedWhileKept(int code) {
    return code == LRPC2_SOCKET_CLOSED || code == LRPC2_SOCKET_ERROR;
}

// Builds the request once and tries a kept connection if the caller shared one, otherwise a fresh
// connection. The request is always freed here; the reply goes to the caller, null on failure with
// *code set.
Lrpc2Message* oneShot(const char* socketPath, uint32_t id, FieldWriter writer, const void* arg,
                      uint32_t connectTimeout, uint32_t handshakeTimeout, uint32_t requestTimeout,
                      Lrpc2Connection** shared, int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    char builtPath[108];
    // A null path means the configured daemon socket.
    if (socketPath == nullptr) {
        Lrpc2BuildSocketName(builtPath, sizeof builtPath);
        socketPath = builtPath;
    }
    const Lrpc2MessageTable* table = Lrpc2GetMessageTable();
    Lrpc2Message* request = Lrpc2MsgCreate(id, table, LRPC2_FRAME_HEADER_SIZE, code);
    if (request == nullptr) return nullptr;
    *code = writer != nullptr ? writer(request, arg) : LRPC2_OK;
    // Lrpc2MsgComplete must run after the last field and before any exchange.
    if (*code == LRPC2_OK) *code = Lrpc2MsgComplete(request);
    Lrpc2Message* reply = nullptr;
    bool asked = false;
    // Any failure on a kept connection closes and forgets it. After a closed or errored socket,
    // *code is cleared and asked stays false, so the same request is sent again on a fresh
    // connection. Any other failure is final.
    if (*code == LRPC2_OK && shared != nullptr && *shared != nullptr) {
        reply = Lrpc2ClientExchange(*shared, request, requestTimeout, code);
        asked = *code == LRPC2_OK || !closedWhileKept(*code);
        if (*code != LRPC2_OK) {
            Lrpc2Close(*shared);
            *shared = nullptr;
        }
        if (!asked) *code = LRPC2_OK;
    }
    // Reached for a lone request, or as the retry after a kept connection turned out closed.
    if (*code == LRPC2_OK && !asked) {
        Lrpc2Connection* conn =
            Lrpc2Connect(socketPath, table, connectTimeout, handshakeTimeout, code);
        if (conn != nullptr) {
            reply = Lrpc2ClientExchange(conn, request, requestTimeout, code);
            // A fresh connection goes to the caller only when the exchange succeeded and the
            // caller asked to share; otherwise it is closed.
            if (*code == LRPC2_OK && shared != nullptr) {
                *shared = conn;
            } else {
                Lrpc2Close(conn);
            }
        }
    }
    Lrpc2MsgFree(request);
    return reply;
}

}  // namespace

// Reads the connect time-out from the configuration file on every call; `timeout` serves as both
// the handshake and the request time-out. The reply is discarded and only its code matters.
int Lrpc2SendSimpleRequest(const char* socketPath, uint32_t id, uint32_t timeout) {
    Properties2Handle* props = nullptr;
    newPropsFromFile(&props, CX_CONFIG_FILE, PROPS_MODE_KEEP_REFS);
    const uint32_t connectTimeout =
        getUInt(props, "lrpc.connect.timeout", kDefaultConnectTimeout, nullptr);
    deleteProps(props);
    int code = 0;
    Lrpc2Message* reply =
        oneShot(socketPath, id, nullptr, nullptr, connectTimeout, timeout, timeout, nullptr, &code);
    Lrpc2MsgFree(reply);
    return code == LRPC2_OK ? 1 : 0;
}

Lrpc2Message* Lrpc2SimpleQueryShared(const char* socketPath, uint32_t id, uint32_t connectTimeout,
                                     uint32_t handshakeTimeout, uint32_t requestTimeout,
                                     Lrpc2Connection** shared, int* code) {
    return oneShot(socketPath, id, nullptr, nullptr, connectTimeout, handshakeTimeout,
                   requestTimeout, shared, code);
}

Lrpc2Message* NSSGetPasswdDataByName(const char* socketPath, const char* name,
                                     uint32_t connectTimeout, uint32_t requestTimeout, int* code) {
    const NameArg arg{name, false, false};
    // The request time-out doubles as the handshake time-out, as in every NSS query here.
    return oneShot(socketPath, LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME, writeName, &arg,
                   connectTimeout, requestTimeout, requestTimeout, nullptr, code);
}

Lrpc2Message* NSSGetPasswdDataByUID(const char* socketPath, uint32_t uid, uint32_t connectTimeout,
                                    uint32_t requestTimeout, int* code) {
    // A null shared pointer makes the Shared variant open and close its own connection.
    return NSSGetPasswdDataByUIDShared(socketPath, uid, connectTimeout, requestTimeout, nullptr,
                                       code);
}

Lrpc2Message* NSSGetPasswdDataByUIDShared(const char* socketPath, uint32_t uid,
                                          uint32_t connectTimeout, uint32_t requestTimeout,
                                          Lrpc2Connection** shared, int* code) {
    const UidArg arg{uid, false, false};
    return oneShot(socketPath, LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID, writeUid, &arg, connectTimeout,
                   requestTimeout, requestTimeout, shared, code);
}

Lrpc2Message* NSSGetPasswdDataByName2(const char* socketPath, const char* name, bool flag,
                                      uint32_t connectTimeout, uint32_t requestTimeout, int* code) {
    const NameArg arg{name, true, flag};
    // Same as NSSGetPasswdDataByName, with the flag appended after the name.
    return oneShot(socketPath, LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME2, writeName, &arg,
                   connectTimeout, requestTimeout, requestTimeout, nullptr, code);
}

Lrpc2Message* NSSGetPasswdDataByUID2(const char* socketPath, uint32_t uid, bool flag,
                                     uint32_t connectTimeout, uint32_t requestTimeout, int* code) {
    const UidArg arg{uid, true, flag};
    // Same as NSSGetPasswdDataByUID, with the flag appended after the uid.
    return oneShot(socketPath, LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID2, writeUid, &arg, connectTimeout,
                   requestTimeout, requestTimeout, nullptr, code);
}
