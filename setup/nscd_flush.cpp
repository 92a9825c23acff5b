/*
 * Tells a running nscd to drop its cached password entries. It finds nscd through its pid file and
 * runs it by its fixed path.
 */
#include "nscd_flush.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host_files.h"
#include "host_paths.h"
#include "run_program.h"

bool NscdRunning() {
    std::string text;
    if (!ReadFileText(kNscdPidFile, &text)) return false;
    const long pid = strtol(text.c_str(), nullptr, 10);
    // Signal 0 only tests whether the process exists, and EPERM still means it does. A pid file
    // that cannot be read, or does not start with a positive number, counts as not running.
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void FlushNameServiceCache() {
    if (!NscdRunning()) return;
    const ProgramRun run = RunProgramAt({kNscd, "--invalidate=passwd"});
    if (run.status == 0) {
        printf("The name-service cache (nscd) was flushed of its password entries.\n");
    } else {
        fprintf(stderr,
                "zcxsh-setup: warning: nscd runs but its password cache could not be flushed.\n");
    }
}
