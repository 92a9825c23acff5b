#include "lrpc2be.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cxsh_log.h"
#include "drop_out.h"
#include "fresh_config.h"
#include "outage_prompts.h"
#include "remote_client_info.h"
#include "session_state.h"
#include "shell_config.h"
#include "zcxfw/cx_common.h"

namespace {

constexpr unsigned kDefaultConnectTimeout = 5;
constexpr size_t kWindowSizeRecord = 8;

const char kNotConnected[] = "Unable to send lrpc2 message, cxd not connected";
const char kNotResponsive[] = "Corvix daemon is not responsive, trying to reconnect to cxd with time out.";
const char kReconnected[] = "Corvix has connected to Corvix daemon successfully.";
const char kAuditStopped[] =
    "Corvix daemon is not responsive and cannot be connected automatically. Audit is STOPPED. Please restart cxd.";
const char kNoCommunication[] = "Corvix has not been able to establish communication with the Corvix daemon.";

const char kStoppedByAdministrator[] =
    "\r\nThe terminal session requires auditing and cannot continue because the administrator has stopped "
    "the auditing service on this computer.  You can type 'q' to log out or 'r' to try to resume this "
    "session after restarting the auditing service. If resuming the session fails, contact the "
    "administrator to restart the auditing service, then log back on.\r\n";
const char kStoppedUnexpectedly[] =
    "\r\nThe terminal session requires auditing and cannot continue because the auditing service was "
    "stopped unexpectedly and could not be automatically started.  You can type 'q' to log out or 'r' to "
    "try resume this session. If resuming the session fails, contact the administrator to check whether "
    "the auditing service can be started. Please contact Zandrel Technical Support if the service cannot "
    "be restarted.\r\n";

// Sleeps the whole time even when the relay's signal handlers interrupt it.
void SleepSeconds(int seconds) {
    struct timespec left = {seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool HasLineBreak(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\r' || data[i] == '\n' || data[i] == 27) return true;
    }
    return false;
}

int32_t StreamCode(int32_t streamId) {
    switch (streamId) {
        case BE_DATA:
            return SESSION_DATA_OUTPUT;
        case BE_DATA_IN:
            return SESSION_DATA_INPUT;
        default:
            return SESSION_DATA_ERROR;
    }
}

}  // namespace

LRPC2Backend::LRPC2Backend() : LRPC2Backend(BackendPaths()) {}

LRPC2Backend::LRPC2Backend(BackendPaths paths) : paths_(std::move(paths)) {
    connected_ = ConnectOnce();
    if (!connected_) CxLog(CXL_DEBUG, "Initial connect failed, will retry on open");
}

LRPC2Backend::~LRPC2Backend() { iface_.Disconnect(); }

bool LRPC2Backend::ConnectOnce() {
    if (paths_.socket.empty()) return iface_.Connect(0);
    FreshConfig config;
    const unsigned connectTimeout =
        getUInt(config.props, "lrpc.connect.timeout", kDefaultConnectTimeout, nullptr);
    return iface_.ConnectTo(paths_.socket.c_str(), connectTimeout,
                            static_cast<uint32_t>(iface_.RequestTimeout()));
}

void LRPC2Backend::Drop() {
    iface_.Disconnect();
    connected_ = false;
}

bool LRPC2Backend::EnsureConnected() {
    if (connected_) return true;
    if (!ConnectOnce()) return false;
    if (iface_.SessionStarted()) {
        try {
            while (NoNeedToHang(iface_.ResumeSession(unixSessionId_)) == 1) {
            }
        } catch (const LRPC2Exception& e) {
            CxLog(CXL_DEBUG, "Unable to resume the audit session: %s", e.what());
            iface_.Disconnect();
            return false;
        }
    }
    connected_ = true;
    loudLoss_ = true;
    loudNoCommunication_ = true;
    return true;
}

int LRPC2Backend::Reconnect(bool withRetries) {
    int wait = 0;
    int attempts = 0;
    if (withRetries) {
        wait = std::max(0, CfgInt("cxsh.reconnect.cxd.wait.time", 1));
        attempts = std::max(0, CfgInt("cxsh.reconnect.cxd.retry.count", 3));
    }
    for (int attempt = 1;; ++attempt) {
        if (withRetries) {
            CxLog(CXL_DEBUG,
                  "Corvix will establish a connection with Corvix daemon.Try again after %d seconds. There are "
                  "%d chances to retry.",
                  wait, std::max(0, attempts - attempt + 1));
        }
        if (EnsureConnected()) {
            CxLog(CXL_DEBUG, "Corvix has established a connection with Corvix daemon successfully.");
            return RECONNECT_OK;
        }
        if (withRetries) {
            CxLog(CXL_DEBUG, "Corvix has not established a connection with Corvix daemon.Try again after %d seconds.",
                  wait);
        }
        if (attempts >= 1 && attempt >= attempts) {
            CxLog(CXL_INFO, "Corvix was unable to connect the Corvix daemon");
            break;
        }
        SleepSeconds(wait);
        if (attempts == 0) break;
    }
    return iface_.TimedOut() ? RECONNECT_TIMED_OUT : RECONNECT_FAILED;
}

int LRPC2Backend::Open(int32_t unixSessionId, const char* parentTty, const char* loginRecordTty,
                       const char* programName, int argc, char** argv, char** envp) {
    (void)programName;  // the start message names the program by its argument vector
    unixSessionId_ = unixSessionId;
    envp_ = envp;
    const std::string& user = gSession.userName;
    const bool connectedBefore = connected_;
    if (!connected_) {
        if (ConnectOnce()) {
            connected_ = true;
            loudLoss_ = true;
            loudNoCommunication_ = true;
        } else if (!iface_.TimedOut()) {
            CxLog(CXL_INFO, "%s", kNoCommunication);
            Reconnect(true);
        } else {
            CxLog(CXL_WARN, "Corvix was unable to establish communication with the Corvix daemon due to a timeout.");
            if (IsAlwaysAllowedUser(user.c_str())) {
                fputs("Corvix was unable to establish communication with the Corvix daemon due to a timeout. This "
                      "session will not be audited.\n",
                      stderr);
                fflush(stderr);
            }
        }
    }
    if (!connected_) {
        CxLog(CXL_DEBUG, "Still not able to connect to the Corvix daemon, skipping for root, failing for non-root");
        if (IsAlwaysAllowedUser(user.c_str())) {
            CxLog(CXL_DEBUG, "Unable to connect to the Corvix daemon. This user (%s) is allowed to continue.",
                  user.c_str());
            return BE_OPEN_SKIP;
        }
        CxLog(CXL_DEBUG, "Unable to connect to the Corvix daemon. This user (%s) cannot continue.", user.c_str());
        return BE_OPEN_FAILED;
    }

    const RemoteClientInfo remote = GetRemoteClientInfo();
    SessionStartInfo info;
    info.unixSessionId = unixSessionId;
    info.userName = user;
    info.parentTty = parentTty != nullptr ? parentTty : "";
    info.loginRecordTty = loginRecordTty != nullptr ? loginRecordTty : "";
    info.remoteAddress = remote.address;
    info.remoteHost = remote.address.empty() && remote.host.empty() ? "N/A" : remote.host;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) info.args.emplace_back(argv[i]);
    info.props = gSession.props;

    bool accepted = false;
    int32_t status = 0;
    try {
        try {
            accepted = iface_.StartSession(info, &status);
        } catch (const LRPC2Exception& e) {
            // The daemon may close a connection at any time: the one made before this call can be
            // gone by now. A daemon that timed out is not asked twice.
            if (!connectedBefore || iface_.TimedOut()) throw;
            CxLog(CXL_DEBUG, "Starting the session on the earlier connection failed: %s. Connecting again.", e.what());
            Drop();
            if (!ConnectOnce()) throw;
            connected_ = true;
            accepted = iface_.StartSession(info, &status);
        }
    } catch (const LRPC2Exception& e) {
        CxLog(CXL_ERROR,
              "Corvix was unable to send a start session message to the Corvix daemon.  The error returned was: "
              "%s. Root users will be allowed to continue (but will not be audited); non-root users will not be "
              "allowed to log in.",
              e.what());
        Drop();
        if (IsAlwaysAllowedUser(user.c_str())) {
            CxLog(CXL_DEBUG,
                  "Corvix was unable to send start session message to the Corvix daemon. This user (%s) is allowed "
                  "to continue.",
                  user.c_str());
            return BE_OPEN_SKIP;
        }
        CxLog(CXL_DEBUG,
              "Corvix was unable to send start session message to the Corvix daemon. This user (%s) cannot continue.",
              user.c_str());
        return BE_OPEN_FAILED;
    }
    switch (status) {
        case 0:
            break;
        case 1:
            return BE_OPEN_NO_DISK;
        case 2:
            return BE_OPEN_SPOOL_LIMIT;
        default:
            CxLog(CXL_ERROR, "Corvix got a unexpected reply from Corvix Daemon when trying to start a session.");
            return BE_OPEN_FAILED;
    }
    if (!accepted) return BE_OPEN_SKIP;
    buffering_ = CfgBool("cxsh.buffer.enable", true);
    CxLog(CXL_DEBUG, "cxsh's buffer is %s", buffering_ ? "enabled" : "disabled");
    sessionOpen_ = true;
    return BE_OPEN_OK;
}

int LRPC2Backend::Send(int32_t streamId, const void* data, size_t length) {
    switch (streamId) {
        case BE_WINSIZE:
            return SendWindowSize(data, length);
        case BE_PGID:
            return SendPgid(static_cast<int32_t>(length));
        case BE_DATA:
        case BE_DATA_IN:
        case BE_DATA_ERR:
            break;
        default:
            CxLog(CXL_ERROR, "Invalid stream type: %d\n", streamId);
            return 2;
    }
    if (data == nullptr && length > 0) {
        CxLog(CXL_ERROR, "Refusing %zu bytes of session data without a buffer for type %d.", length, streamId);
        return 2;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (buffering_) return SendBuffered(streamId, bytes, length);
    return SendDirect(StreamCode(streamId), bytes, length);
}

int LRPC2Backend::SendWindowSize(const void* data, size_t length) {
    if (data == nullptr || length < kWindowSizeRecord) {
        CxLog(CXL_ERROR, "Refusing a window size record of %zu bytes.", data != nullptr ? length : 0);
        return 2;
    }
    uint16_t record[4];  // rows, columns, x pixels, y pixels
    std::memcpy(record, data, sizeof record);
    const uint64_t sequence = iface_.TakeSequenceNumber();  // kept by every repetition
    auto send = [&] { return iface_.SendWindowSizeChange(record[1], record[0], record[2], record[3], sequence); };
    return SendWithOneReconnect(
        "window size change",
        [&] {
            while (NoNeedToHang(send()) == 1) {
            }
        },
        [&] { send(); });
}

int LRPC2Backend::SendPgid(int32_t pid) {
    auto send = [&] { iface_.SendSessionPgid(pid); };
    return SendWithOneReconnect("process session id", send, send);
}

// One attempt; after a lost connection, one more on a fresh connection.
template <typename Attempt, typename Retry>
int LRPC2Backend::SendWithOneReconnect(const char* what, Attempt attempt, Retry retry) {
    if (!EnsureConnected()) return 2;
    try {
        attempt();
        return 0;
    } catch (const LRPC2Exception& e) {
        CxLog(CXL_DEBUG,
              "Corvix was unable to send %s, error: %s.  Corvix daemon may be unavailable or offline.  Attempting "
              "to reconnect.",
              what, e.what());
        Drop();
        if (!EnsureConnected()) {
            CxLog(CXL_ERROR, "Unable to reconnect: %s", e.what());
            iface_.Disconnect();
            return 2;
        }
    }
    try {
        retry();
        return 0;
    } catch (const LRPC2Exception& e) {
        CxLog(CXL_ERROR, "Unable to send %s after a reconnect: %s", what, e.what());
        Drop();
        return 2;
    }
}

// A buffer whose send failed is emptied all the same: the failed send has already logged its
// bytes as lost, and keeping them would repeat the pieces that did arrive.
int LRPC2Backend::SendPendingInput() {
    if (inputCount_ == 0) return 0;
    const int rc = SendDirect(SESSION_DATA_INPUT, input_, inputCount_);
    inputCount_ = 0;
    if (rc != 0) CxLog(CXL_ERROR, "Error in sending buffered stdin data.\n");
    return rc;
}

int LRPC2Backend::SendPendingOutput() {
    if (outputCount_ == 0) return 0;
    const int rc = SendDirect(SESSION_DATA_OUTPUT, output_, outputCount_);
    outputCount_ = 0;
    if (rc != 0) CxLog(CXL_ERROR, "Error in sending buffered stdout data.\n");
    return rc;
}

int LRPC2Backend::SendBuffered(int32_t streamId, const uint8_t* data, size_t length) {
    // When earlier bytes cannot be sent, the new ones are given up too, but never without a word.
    auto giveUp = [&](int rc) {
        if (length > 0) {
            CxLog(CXL_DEBUG, "Unable to send earlier session data: %d bytes of session data lost.",
                  static_cast<int>(length));
        }
        return rc;
    };
    int rc = 0;
    switch (streamId) {
        case BE_DATA_ERR:
            rc = Flush();
            if (rc != 0) return giveUp(rc);
            return SendDirect(SESSION_DATA_ERROR, data, length);
        case BE_DATA_IN:
            if (inputCount_ == 0) {
                rc = SendPendingOutput();
                if (rc != 0) return giveUp(rc);
                if (length > kBufferSize) return SendDirect(SESSION_DATA_INPUT, data, length);
            } else if (inputCount_ + length > kBufferSize) {
                rc = SendPendingInput();
                if (rc != 0) return giveUp(rc);
                return SendDirect(SESSION_DATA_INPUT, data, length);
            }
            if (length > 0) std::memcpy(input_ + inputCount_, data, length);
            inputCount_ += length;
            break;
        case BE_DATA:
            if (outputCount_ + length > kBufferSize) {
                // Input typed before this output goes first, also when no output is pending.
                rc = SendPendingInput();
                if (rc == 0) rc = SendPendingOutput();
                if (rc != 0) return giveUp(rc);
                return SendDirect(SESSION_DATA_OUTPUT, data, length);
            }
            if (length > 0) std::memcpy(output_ + outputCount_, data, length);
            outputCount_ += length;
            break;
        default:
            CxLog(CXL_ERROR, "Invalid stream type: %d\n", streamId);
            return 2;
    }
    if (length == 0 || !HasLineBreak(data, length)) return 0;
    if (streamId == BE_DATA) {
        rc = SendPendingInput();
        if (rc != 0) return rc;  // the output, new bytes included, stays buffered
        if (outputCount_ == 0) return 0;
        rc = SendDirect(SESSION_DATA_OUTPUT, output_, outputCount_);
        outputCount_ = 0;
    } else {
        rc = SendDirect(SESSION_DATA_INPUT, input_, inputCount_);
        inputCount_ = 0;
    }
    if (rc != 0) CxLog(CXL_ERROR, "Error in sending buffered data for type %d.\n", streamId);
    return rc;
}

int LRPC2Backend::SendDirect(int32_t code, const uint8_t* data, size_t length) {
    if (code != SESSION_DATA_INPUT || !CfgBool("cxsh.buffer.multi.fragment", true)) {
        return SendData(code, data, length);
    }
    CxLog(CXL_DEBUG, "Sending stdin data\n");
    const int total = static_cast<int>(length);
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (data[i] != '\r') continue;
        const size_t pieceLength = i + 1 - start;
        const int rc = SendData(code, data + start, pieceLength);
        if (rc != 0) {
            CxLog(CXL_DEBUG, "Error in sending %d bytes of stdin data: %d\n", static_cast<int>(pieceLength), rc);
            const size_t rest = length - (i + 1);
            if (rest > 0) {
                CxLog(CXL_DEBUG, "Unable to send earlier session data: %d bytes of session data lost.",
                      static_cast<int>(rest));
            }
            return rc;
        }
        CxLog(CXL_DEBUG, "Sent %d of %d bytes of stdin data.\n", static_cast<int>(pieceLength - 1), total);
        start = i + 1;
    }
    if (start < length || length == 0) {
        CxLog(CXL_DEBUG, "Send last %d of %d bytes of stdin data.\n", static_cast<int>(length - start), total);
        const int rc = SendData(code, data + start, length - start);
        if (rc != 0) {
            CxLog(CXL_DEBUG, "Error in sending %d bytes of stdin data: %d\n", static_cast<int>(length - start), rc);
        }
        return rc;
    }
    return 0;
}

bool LRPC2Backend::MayGoOnWithoutDaemon() {
    const bool config = CfgBool("cxsh.cont.without.cxd", false);
    const int marker = access(paths_.contWithoutCxdMarker.c_str(), F_OK) == 0 ? 0 : -1;
    if (marker == 0 || config || MayContinueUnaudited()) {
        CxLog(CXL_DEBUG, "The session is allowed to continue. Config(%d), setting(%d)", config ? 1 : 0, marker);
        return true;
    }
    return false;
}

void LRPC2Backend::ShowOutageText() {
    const bool stopped = access(paths_.noAutoStartMarker.c_str(), F_OK) == 0;
    fputs(stopped ? kStoppedByAdministrator : kStoppedUnexpectedly, stdout);
    fflush(stdout);
}

int LRPC2Backend::SendData(int32_t code, const uint8_t* data, size_t length) {
    const uint64_t sequence = iface_.TakeSequenceNumber();  // kept by every repetition
    std::string error = kNotConnected;
    if (EnsureConnected()) {
        try {
            while (NoNeedToHang(iface_.SendSessionData(code, data, length, sequence)) == 1) {
            }
            return 0;
        } catch (const LRPC2Exception& e) {
            error = e.what();
            Drop();
        }
    }
    CxLog(CXL_DEBUG,
          "Corvix was unable to send session data, error: %s.  Corvix daemon may be unavailable or offline.  "
          "Attempting to reconnect.",
          error.c_str());
    auto lose = [&](const char* format, const std::string& why) {
        CxLog(loudLoss_ ? CXL_ERROR : CXL_DEBUG, format, why.c_str(), static_cast<int>(length));
        Drop();
        loudLoss_ = false;
        return 2;
    };
    while (!connected_) {
        if (gSession.quit) return lose("Unable to reconnect: %s. %d bytes of session data lost.", error);
        if (iface_.TimedOut()) {
            ReconnectAfterTimeOut();
        } else {
            CxLog(loudNoCommunication_ ? CXL_INFO : CXL_DEBUG, "%s", kNoCommunication);
            loudNoCommunication_ = false;  // a successful reconnect sets it again
            Reconnect(false);
        }
        if (connected_) break;
        if (MayGoOnWithoutDaemon()) return lose("Unable to reconnect: %s. %d bytes of session data lost.", error);
        if (OnTerminal()) ShowOutageText();
        if (ResumeOrQuitPrompt() == PROMPT_QUIT) {
            CxLog(CXL_DEBUG, "User chose to quit the session when waiting to send data.");
            KillSubshell();
        }
    }
    try {
        iface_.SendSessionData(code, data, length, sequence);
        return 0;
    } catch (const LRPC2Exception& e) {
        return lose("Unable to send session data after a reconnect: %s. %d bytes of session data lost.", e.what());
    }
}

// A daemon that stopped answering: reconnect with the configured retries and say how it went.
void LRPC2Backend::ReconnectAfterTimeOut() {
    CxLog(CXL_INFO, "%s", kNotResponsive);
    iface_.ClearTimedOut();
    if (Reconnect(true) == RECONNECT_OK) {
        CxLog(CXL_DEBUG, "%s", kReconnected);
    } else {
        CxLog(CXL_ERROR, "%s", kAuditStopped);
    }
}

int LRPC2Backend::Ping() {
    if (!EnsureConnected()) return 2;
    std::string error;
    try {
        iface_.Ping();
        return 0;
    } catch (const LRPC2Exception& e) {
        error = e.what();
    }
    CxLog(CXL_DEBUG,
          "Corvix was unable to ping cxd, error: %s.  Corvix daemon may be unavailable or offline.  Attempting to "
          "reconnect.",
          error.c_str());
    const bool timedOut = iface_.TimedOut();
    Drop();
    if (timedOut) {
        ReconnectAfterTimeOut();
    } else {
        EnsureConnected();
    }
    if (!connected_) {
        CxLog(CXL_ERROR, "Unable to reconnect: %s.  This session may show as disconnected.", error.c_str());
        iface_.Disconnect();
        return 2;
    }
    try {
        iface_.Ping();
        return 0;
    } catch (const LRPC2Exception& e) {
        CxLog(CXL_ERROR, "Unable to ping data after a reconnect: %s.  This session may show as disconnected. ",
              e.what());
        Drop();
        return 2;
    }
}

int LRPC2Backend::Close() {
    // Only a session this backend opened is ended; a failed or refused open has nothing to end.
    if (!sessionOpen_) {
        Drop();
        return 0;
    }
    sessionOpen_ = false;
    EnsureConnected();
    Flush();
    if (!connected_) return 0;
    std::string error;
    try {
        iface_.EndSession();
        Drop();
        return 0;
    } catch (const LRPC2Exception& e) {
        error = e.what();
    }
    CxLog(CXL_DEBUG,
          "Corvix was unable to end of session, error: %s.  Corvix daemon may be unavailable or offline.  "
          "Attempting to reconnect.",
          error.c_str());
    Drop();
    if (!EnsureConnected()) {
        CxLog(CXL_ERROR, "Unable to reconnect: %s. This session may show as InProgress indefinetly", error.c_str());
        Drop();
        return 2;
    }
    try {
        iface_.EndSession();
        Drop();
        return 0;
    } catch (const LRPC2Exception& e) {
        CxLog(CXL_ERROR,
              "Unable to send end session id after a reconnect: %s. This session may show as InProgress  indefinetly.",
              e.what());
        Drop();
        return 2;
    }
}

int LRPC2Backend::Flush() {
    int rc = 0;
    if (inputCount_ > 0) {
        rc = SendDirect(SESSION_DATA_INPUT, input_, inputCount_);
        inputCount_ = 0;
        if (rc != 0) return rc;
    }
    if (outputCount_ > 0) {
        rc = SendDirect(SESSION_DATA_OUTPUT, output_, outputCount_);
        outputCount_ = 0;
    }
    return rc;
}

bool LRPC2Backend::HasBufferedData() { return inputCount_ > 0 || outputCount_ > 0; }

int32_t LRPC2Backend::GetAuditLevel(const char* userName) {
    if (!EnsureConnected()) return 0;
    try {
        return iface_.GetAuditLevel(userName);
    } catch (const LRPC2Exception& e) {
        CxLog(CXL_DEBUG,
              "Corvix was unable to get audit level of %s, error: %s.  Corvix daemon may be unavailable or offline.",
              userName, e.what());
        return 0;
    }
}

bool LRPC2Backend::IsUserAlwaysPermittedLogin(const char* userName) {
    if (!EnsureConnected()) return false;
    try {
        return iface_.IsUserAlwaysPermittedLogin(userName);
    } catch (const LRPC2Exception& e) {
        CxLog(CXL_DEBUG,
              "Corvix was unable to get the information whether %s is always permitted login, error: %s.  Corvix "
              "daemon may be unavailable or offline.",
              userName, e.what());
        return false;
    }
}

const char* LRPC2Backend::GetSessionId() { return iface_.GetSessionId(); }
