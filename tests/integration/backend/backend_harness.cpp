// Plays the driver's first two backend steps at the real fixed paths: construct the backend (one
// connection attempt) and open the session. Prints "connected=N" and "open=R" on standard output.
// With "ping" it then waits for a line on standard input, pings and prints "ping=R".
//   backend_harness <user name> <audit level> <log file> [ping]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "log/log_sink.h"
#include "lrpc2be.h"
#include "props/properties2.h"
#include "session_state.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 64;
    gSession.userName = argv[1];
    gSession.auditLevel = std::atoi(argv[2]);
    int code = 0;
    gSession.log = logSinkOpenFile("zcx.cxsh", argv[3], &code);
    logSinkSetThreshold(gSession.log, LOG_LEVEL_TRACE);
    if (newPropsFromFile(&gSession.props, "/etc/zandrelcx/zandrelcx.conf", PROPS_MODE_KEEP_REFS) != 0)
        gSession.props = nullptr;
    LRPC2Backend backend;
    std::printf("connected=%d\n", backend.Connected() ? 1 : 0);
    std::fflush(stdout);
    char arg0[] = "-zcxsh";
    char* args[] = {arg0, nullptr};
    std::printf("open=%d\n", backend.Open(getsid(0), "", "", "-zcxsh", 1, args, environ));
    std::fflush(stdout);
    if (argc == 5) {
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr) return 65;
        std::printf("ping=%d\n", backend.Ping());
    }
    return 0;
}
