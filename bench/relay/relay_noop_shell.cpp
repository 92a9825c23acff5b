// The relay's part of an audited session with a backend that drops everything, for measuring
// the relay itself: relay_noop_shell <argv0> <real shell> [arguments...]
#include <unistd.h>

#include <vector>

#include "child_start.h"
#include "cxsh_backend.h"
#include "log/log_sink.h"
#include "masking.h"
#include "session_state.h"
#include "tty_channels.h"

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    CxshBackend noop;  // the base class accepts every call and does nothing
    gSession.log = logSinkOpenDiscard();
    std::vector<char*> sessionArgv = {argv[1]};
    for (int i = 3; i < argc; ++i) sessionArgv.push_back(argv[i]);
    sessionArgv.push_back(nullptr);
    gSession.argc = static_cast<int>(sessionArgv.size()) - 1;
    gSession.argv = sessionArgv.data();
    gSession.envp = environ;
    gSession.programName = argv[1];
    gSession.realShell = argv[2];

    ClassifyStdStreams();
    SetUpPromptPatterns();
    if (!CreateChannels()) return 1;
    SetUpSessionContext();
    LoadOutputMasking();
    gSession.backend = &noop;
    MakeUserTerminalRaw("zcxsh");
    if (!CreateSignalPipe()) return 1;
    CreateContinuePipe();
    int result = 0;
    if (ForkUserShell() > 0) result = RunParentSide();
    ResetRelaySignals();
    RestoreUserTerminal();
    CloseParentSideFds();
    WaitForChild();
    ReleaseOutputMasking();
    return SettleExitStatus(result);
}
