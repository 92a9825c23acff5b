#include "daemon_queries.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fresh_config.h"
#include "lrpc2/client_context.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "lrpc2_message_ptr.h"
#include "props/properties2.h"
#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/cx_local_account.h"
#include "zcxfw/cx_scoped_context.h"
#include "zfw/exception.h"

namespace {

constexpr uint32_t kPingTimeout = 5;
constexpr unsigned kDefaultConnectTimeout = 5;
constexpr size_t kSocketPathSize = 4096;

// Where the daemon listens and how long to wait for it, from a load of the configuration made
// for the questions of this start.
struct DaemonLink {
    char socketPath[kSocketPathSize] = {0};
    bool havePath = false;
    uint32_t timeout = kDefaultConnectTimeout;

    DaemonLink() {
        FreshConfig config;
        havePath = Lrpc2BuildSocketNameFrom(config.props, socketPath, sizeof(socketPath)) == 1;
        timeout = getUInt(config.props, "lrpc.connect.timeout", kDefaultConnectTimeout, nullptr);
    }
};

// The ping and the questions after it are asked within moments of each other: one load of the
// configuration serves them all.
const DaemonLink& Link() {
    static const DaemonLink link;
    return link;
}

// A text field; false on a codec failure. A null text leaves *present false.
bool ReadText(Lrpc2Message* msg, std::string* out, bool* present, bool wipe, int* code) {
    char* text = nullptr;
    *code = Lrpc2MsgGetString(msg, &text);
    if (*code != 0) return false;
    if (present != nullptr) *present = text != nullptr;
    if (out != nullptr && text != nullptr) *out = text;
    Lrpc2MsgFreeString(text, wipe);
    return true;
}

// The connection of the last successful ping, kept for the question that follows it (the
// preferred shell, the runlevel): a start then costs the daemon one connection, not two. It may
// also be one begun early for the ping (BeginCxdConnection), whose handshake is still to finish.
struct KeptConnection {
    enum class Early { kNone, kAnswerPending, kFailed };
    std::string socketPath;
    Lrpc2Connection* conn = nullptr;
    Early early = Early::kNone;
};
KeptConnection gPingConnection;

void ReleasePingConnection() {
    Lrpc2Close(gPingConnection.conn);
    gPingConnection.conn = nullptr;
    gPingConnection.early = KeptConnection::Early::kNone;
}

// The kept connection when it leads to socketPath; one to another socket is closed.
Lrpc2Connection** PingConnectionFor(const char* socketPath) {
    if (gPingConnection.socketPath != socketPath) {
        ReleasePingConnection();
        gPingConnection.socketPath = socketPath;
    }
    return &gPingConnection.conn;
}

// The first ping's connection, when it was begun early: false when it failed, which counts as
// that attempt's failure (so a daemon that cannot be reached costs no more attempts or waits
// than before).
bool FinishEarlyConnection() {
    const KeptConnection::Early early = gPingConnection.early;
    gPingConnection.early = KeptConnection::Early::kNone;
    if (early == KeptConnection::Early::kFailed) return false;
    if (early == KeptConnection::Early::kAnswerPending &&
        Lrpc2ConnectFinish(gPingConnection.conn, kPingTimeout) != LRPC2_OK) {
        gPingConnection.conn = nullptr;  // closed by the failed finish
        return false;
    }
    return true;
}

// The question after a ping uses its connection and closes it, whatever the outcome.
struct PingConnectionUse {
    Lrpc2Connection** kept;
    explicit PingConnectionUse(const char* socketPath) : kept(PingConnectionFor(socketPath)) {}
    ~PingConnectionUse() { ReleasePingConnection(); }
    PingConnectionUse(const PingConnectionUse&) = delete;
    PingConnectionUse& operator=(const PingConnectionUse&) = delete;
};

[[noreturn]] void ThrowShellQueryFailed() {
    throw zfw::SystemException(__FILE__, __LINE__, "Query for preferred shell from cxd failed");
}

// The early connection to socketPath, the marker already looked at.
void BeginConnectionTo(const char* socketPath, uint32_t connectTimeout) {
    Lrpc2Connection** kept = PingConnectionFor(socketPath);
    if (*kept != nullptr) return;
    int code = 0;
    *kept = Lrpc2ConnectBegin(socketPath, Lrpc2GetMessageTable(), connectTimeout, &code);
    gPingConnection.early =
        *kept != nullptr ? KeptConnection::Early::kAnswerPending : KeptConnection::Early::kFailed;
}

// The check itself, the marker already looked at.
int PingUpTo(const char* socketPath, int tries) {
    if (socketPath == nullptr || tries < 0) {
        ReleasePingConnection();  // one begun early is not asked
        return CXD_UNREACHABLE;
    }
    for (int attempt = 0; attempt <= tries; ++attempt) {
        if (attempt > 0) sleep(1);
        Lrpc2Connection** kept = PingConnectionFor(socketPath);
        if (attempt == 0 && !FinishEarlyConnection()) continue;
        int code = 0;
        const Lrpc2MessagePtr reply(Lrpc2SimpleQueryShared(
            socketPath, LRPC2_ID_CX_PING, Link().timeout, kPingTimeout, kPingTimeout, kept, &code));
        if (code == 0) return CXD_AVAILABLE;
    }
    return CXD_UNREACHABLE;
}

// The administrator's marker answers "stopped" without asking; one begun early is not asked.
bool StoppedByAdministrator(const char* markerPath) {
    if (access(markerPath, F_OK) != 0) return false;
    ReleasePingConnection();
    return true;
}

}  // namespace

void BeginCxdConnectionAt(const char* socketPath, const char* markerPath, uint32_t connectTimeout) {
    if (socketPath != nullptr && access(markerPath, F_OK) != 0) {
        BeginConnectionTo(socketPath, connectTimeout);
    }
}

void BeginCxdConnection() {
    if (access(kNoAutostartMarker, F_OK) == 0) return;
    const DaemonLink& link = Link();
    if (link.havePath) BeginConnectionTo(link.socketPath, link.timeout);
}

int CheckCxdAvailableAt(const char* socketPath, const char* markerPath, int tries) {
    if (StoppedByAdministrator(markerPath)) return CXD_STOPPED_BY_ADMINISTRATOR;
    return PingUpTo(socketPath, tries);
}

int CheckCxdAvailable(int tries) {
    if (StoppedByAdministrator(kNoAutostartMarker)) return CXD_STOPPED_BY_ADMINISTRATOR;
    const DaemonLink& link = Link();
    return PingUpTo(link.havePath ? link.socketPath : nullptr, tries);
}

int ReadPasswdReply(Lrpc2Message* reply, CxdPasswdRecord* record) {
    bool found = false;
    int code = Lrpc2MsgGetBool(reply, &found);
    if (code != 0) return code;
    if (!found) return 1;
    const bool wipe = Lrpc2MsgIsSensitive(reply);
    if (!ReadText(reply, &record->name, nullptr, wipe, &code) ||
        !ReadText(reply, nullptr, nullptr, true, &code)) {  // the password field is never kept
        return code;
    }
    if ((code = Lrpc2MsgGetUInt32(reply, &record->uid)) != 0 ||
        (code = Lrpc2MsgGetUInt32(reply, &record->gid)) != 0) {
        return code;
    }
    if (!ReadText(reply, &record->gecos, nullptr, wipe, &code) ||
        !ReadText(reply, &record->home, nullptr, wipe, &code) ||
        !ReadText(reply, &record->shell, &record->hasShell, wipe, &code)) {
        return code;
    }
    return 0;
}

void QueryPreferredShellAt(const char* socketPath, uint32_t timeout, uid_t uid,
                           std::string* shell) {
    int code = 0;
    Lrpc2MessagePtr reply;
    {
        const PingConnectionUse ping(socketPath);
        reply.reset(
            NSSGetPasswdDataByUIDShared(socketPath, uid, timeout, timeout, ping.kept, &code));
    }
    if (reply == nullptr) ThrowShellQueryFailed();
    CxdPasswdRecord record;
    code = ReadPasswdReply(reply.get(), &record);
    if (code == 1) {
        throw zfw::NotFoundException(
            __FILE__, __LINE__,
            zfw::formatMessage("cxd can't find the passwd data of UID %d", static_cast<int>(uid)));
    }
    if (code != 0) ThrowShellQueryFailed();
    if (record.hasShell) *shell = record.shell;
}

void QueryPreferredShell(uid_t uid, std::string* shell) {
    struct passwd local {};
    char buffer[4096];
    // Accounts that are never audited must log in even while the daemon is away.
    if (localAccountByUid(uid, &local, buffer, sizeof(buffer)) == 0) {
        const ScopedAuditLevelContext both(nullptr);  // one context serves both questions
        if (ZCXIsNonBlockingUID(both.get(), static_cast<long>(uid)) ||
            getAuditLevel(both.get(), local.pw_name) == 1) {
            *shell = local.pw_shell != nullptr ? local.pw_shell : "";
            ReleasePingConnection();
            return;
        }
    }
    const DaemonLink& link = Link();
    if (!link.havePath) ThrowShellQueryFailed();
    QueryPreferredShellAt(link.socketPath, link.timeout, uid, shell);
}

int QueryCxdRunlevelAt(const char* socketPath, uint32_t timeout) {
    int code = 0;
    int error = 0;
    int32_t runlevel = -1;
    {
        const PingConnectionUse ping(socketPath);
        Lrpc2MessagePtr reply(Lrpc2SimpleQueryShared(socketPath, LRPC2_ID_CX_QUERY_RUNLEVEL,
                                                     timeout, timeout, timeout, ping.kept, &code));
        if (reply != nullptr) code = Lrpc2MsgGetInt32(reply.get(), &runlevel);
        if (code != 0) error = errno;
    }
    if (code != 0) {
        throw zfw::NotFoundException(
            __FILE__, __LINE__,
            zfw::formatMessage("cxd can't retrieve runlevel (errno=%d).", error));
    }
    return runlevel;
}

int QueryCxdRunlevel() {
    const DaemonLink& link = Link();
    if (!link.havePath) {
        throw zfw::NotFoundException(
            __FILE__, __LINE__, zfw::formatMessage("cxd can't retrieve runlevel (errno=%d).", ENOENT));
    }
    return QueryCxdRunlevelAt(link.socketPath, link.timeout);
}
