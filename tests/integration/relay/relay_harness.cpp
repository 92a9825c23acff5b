// Plays the session driver's relay steps around the real channel, child-start and relay code,
// with a backend that writes every call to a file, so the relay can be watched end to end.
//
//   relay_harness <argv0> <real shell> [arguments...]
//
// Environment of the harness (never of the product): RELAY_AUDIT (record file, required),
// RELAY_STDIN_DELAY / RELAY_STDOUT_DELAY (flush delays, ms), RELAY_TARGET (audit target; default
// the part of argv0 after its last '/'), RELAY_SLOW_PGID (ms the BE_PGID send takes),
// RELAY_FORCE_AUDIT (audit pipe streams).
//
// Record file: one header line per call, "<kind> <stream> <length> <realtime ns>\n", kind S (send;
// the data follows, then "\n"), F (flush), P (ping), C (close), L (the relay loop's result in the
// stream field), R (terminal restore: stream 1 when the read-back matched) and X (exit status).
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "child_start.h"
#include "cxsh_backend.h"
#include "log/log_sink.h"
#include "masking.h"
#include "session_state.h"
#include "tty_channels.h"

extern char** environ;

namespace {

long long RealtimeNs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

class FileBackend : public CxshBackend {
public:
    explicit FileBackend(const char* path) : fd_(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    int Send(int32_t streamId, const void* data, size_t length) override {
        if (streamId == BE_PGID) {
            const char* slow = getenv("RELAY_SLOW_PGID");
            if (slow != nullptr) usleep(static_cast<useconds_t>(atoi(slow)) * 1000);
            Record('S', streamId, static_cast<long>(length), nullptr, 0);
        } else {
            Record('S', streamId, static_cast<long>(length), data, length);
        }
        return 0;
    }
    int Flush() override { return Record('F', 0, 0, nullptr, 0); }
    int Ping() override { return Record('P', 0, 0, nullptr, 0); }
    int Close() override { return Record('C', 0, 0, nullptr, 0); }
    int Record(char kind, long stream, long length, const void* data, size_t n) {
        char head[96];
        const int h = snprintf(head, sizeof head, "%c %ld %ld %lld\n", kind, stream, length, RealtimeNs());
        std::string rec(head, static_cast<size_t>(h));
        if (data != nullptr) rec.append(static_cast<const char*>(data), n).push_back('\n');
        ssize_t w = write(fd_, rec.data(), rec.size());
        (void)w;
        return 0;
    }

private:
    int fd_;
};

unsigned EnvUnsigned(const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? static_cast<unsigned>(strtoul(v, nullptr, 10)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* auditPath = getenv("RELAY_AUDIT");
    if (argc < 3 || auditPath == nullptr) {
        fprintf(stderr, "usage: RELAY_AUDIT=file relay_harness <argv0> <real shell> [arguments...]\n");
        return 64;
    }
    FileBackend backend(auditPath);
    gSession.log = logSinkOpenDiscard();
    // The session's argument vector: argv0 and the arguments after the real shell.
    static std::vector<char*> sessionArgv;
    sessionArgv.push_back(argv[1]);
    for (int i = 3; i < argc; ++i) sessionArgv.push_back(argv[i]);
    sessionArgv.push_back(nullptr);
    gSession.argc = static_cast<int>(sessionArgv.size()) - 1;
    gSession.argv = sessionArgv.data();
    gSession.envp = environ;
    gSession.programName = argv[1];
    gSession.realShell = argv[2];
    gSession.forceAudit = getenv("RELAY_FORCE_AUDIT") != nullptr;

    ClassifyStdStreams();
    SetUpPromptPatterns();
    if (!CreateChannels()) {
        LogChannelFailure(false, errno);
        return 1;
    }
    SetUpSessionContext();
    LoadOutputMasking();
    gSession.backend = &backend;
    gSession.stdinFlushDelay = EnvUnsigned("RELAY_STDIN_DELAY");
    gSession.stdoutFlushDelay = EnvUnsigned("RELAY_STDOUT_DELAY");
    std::string target = getenv("RELAY_TARGET") ? getenv("RELAY_TARGET") : argv[1];
    if (target.find('/') != std::string::npos) target = target.substr(target.rfind('/') + 1);
    MakeUserTerminalRaw(target);
    if (!CreateSignalPipe()) {
        LogSignalPipeFailure(false, errno);
        return 1;
    }
    CreateContinuePipe();

    int result = 0;
    if (ForkUserShell() > 0) result = RunParentSide();
    backend.Record('L', result, 0, nullptr, 0);

    ResetRelaySignals();
    backend.Close();
    const bool restored = RestoreUserTerminal();
    backend.Record('R', restored ? 1 : 0, 0, nullptr, 0);
    CloseParentSideFds();
    WaitForChild();
    ReleaseOutputMasking();
    const int status = SettleExitStatus(result);
    backend.Record('X', status, 0, nullptr, 0);
    return status;
}
