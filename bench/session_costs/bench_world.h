// The private world the session-cost benchmark runs in: a mount namespace with tmpfs and
// overlays, zcxsh at its installed path, a bench user, a configuration auditing that user, and an
// audit daemon (cxd-dev or cxd) recording to tmpfs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct BenchUser {
    std::string name = "zcxbench";
    uid_t uid = 4343;
    gid_t gid = 4343;
    std::string home = "/home/zcxbench";
};

class BenchWorld {
public:
    // Enters the namespace and lays out the fixtures; false with a message when it cannot. A
    // baseline build (may be empty) is installed beside zcxsh to be measured in the same run.
    bool Enter(const std::string& zcxshBuilt, const std::string& baselineBuilt, std::string* error);
    // Installs the relay with a backend that answers every call at once, where the bench user
    // can start it.
    bool InstallRelayOnly(const std::string& built, std::string* error);
    // Starts the daemon program; cxd-dev is told where to record, any other program is taken
    // to be cxd and finds its spool through the configuration.
    bool StartDaemon(const std::string& program, std::string* error);
    // Stops the daemon, and the unrecording one when it runs.
    void StopDaemon();
    // Starts cxd-dev recording nothing beside the daemon, at a socket of its own: the floor of
    // the reply the relay awaits for every chunk, whatever a daemon does with the chunk.
    bool StartUnrecordingDaemon(const std::string& cxdDev, std::string* error);
    // Puts the unrecording daemon at the daemon's socket, or the daemon back.
    void UseUnrecordingDaemon(bool use);

    // The administrator stopped the daemon: the "noautostart" marker is there and nothing
    // answers at the socket. Otherwise the marker is gone and the daemon answers.
    void SetAdministratorStopped(bool stopped);

    // CPU seconds the daemon in use (the unrecording one while it is put in place) has used so far.
    double DaemonCpuSeconds() const;
    // The process id of the daemon in use.
    pid_t DaemonInUse() const { return unrecordingInUse_ ? unrecording_ : daemon_; }
    // The output (and error output) the daemon recorded for sessions that started since the
    // last call, in order; false with a message when a record cannot be read.
    bool TakeRecordedOutput(std::string* output, std::string* error);

    const BenchUser& User() const { return user_; }
    static const char* InstalledZcxsh();
    static const char* InstalledBaseline();
    static const char* InstalledRelayOnly();
    // Environment of a non-interactive start for the bench user.
    std::vector<std::string> UserEnvironment() const;

private:
    BenchUser user_;
    std::string daemonProgram_;
    bool daemonIsDev_ = true;
    pid_t daemon_ = -1;
    pid_t unrecording_ = -1;
    bool unrecordingInUse_ = false;
    std::vector<std::string> seenSessions_;
    bool WaitForSocket(pid_t daemon, const char* socket, std::string* error) const;
};

// In a forked child: drop to the user (groups, gid, uid). Exits 126 on failure.
void BecomeUser(const BenchUser& user);
// /proc/PID/stat fields 14 and 15 (own user and system time) in seconds; -1 when unreadable.
double ProcessCpuSeconds(pid_t pid);
