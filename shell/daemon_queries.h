// One-shot questions the shell asks the audit daemon before a session exists: is it there, which
// shell does it name for the user, which runlevel does it see.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct Lrpc2Message;

constexpr const char* kNoAutostartMarker = "/var/zandrelcx/noautostart";

enum CxdAvailability : int {
    CXD_AVAILABLE = 0,
    CXD_STOPPED_BY_ADMINISTRATOR = 1,
    CXD_UNREACHABLE = 2,
};

// Opens the connection for the availability check that follows, without waiting for the
// daemon's answer to the handshake: the daemon wakes for it while the shell goes on with its own
// work. The check then finishes the handshake as its first attempt. Nothing is opened while the
// administrator's marker is there.
void BeginCxdConnection();
// The same against a socket and marker of the caller's (tests).
void BeginCxdConnectionAt(const char* socketPath, const char* markerPath, uint32_t connectTimeout);

// Pings the daemon up to tries + 1 times, one second apart (a negative count asks nothing).
// The administrator's marker file answers "stopped" without asking.
int CheckCxdAvailable(int tries);
// The same against a socket and marker of the caller's (tests).
int CheckCxdAvailableAt(const char* socketPath, const char* markerPath, int tries);

// The user's shell: from the local password file for a non-blocking or unaudited local account,
// else from the daemon's password record. Throws zfw::SystemException when the daemon cannot be
// asked and zfw::NotFoundException when it has no record; *shell is untouched when the record
// holds a null shell.
void QueryPreferredShell(uid_t uid, std::string* shell);
// The daemon part alone, against a socket of the caller's, with one time-out for connecting and
// for the reply.
void QueryPreferredShellAt(const char* socketPath, uint32_t timeout, uid_t uid, std::string* shell);

// A password record as the daemon sends it; the password field is never kept.
struct CxdPasswdRecord {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string gecos, home, shell;
    bool hasShell = false;  // false when the shell field was null
};
// Reads a password-data reply: 0 with the record, 1 when the daemon found none, or the codec
// code of a malformed reply. The password field is wiped before it is released.
int ReadPasswdReply(Lrpc2Message* reply, CxdPasswdRecord* record);

// The runlevel the daemon sees; throws zfw::NotFoundException "cxd can't retrieve runlevel
// (errno=%d)." when it cannot be asked.
int QueryCxdRunlevel();
int QueryCxdRunlevelAt(const char* socketPath, uint32_t timeout);
