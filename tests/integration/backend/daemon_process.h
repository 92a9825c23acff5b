// The process of a running cxd-dev, for tests that stop it (SIGSTOP) so it accepts connections
// but answers nothing.
#pragma once

#include <sys/types.h>

#include "cxd_dev_runner.h"

// The process id of the cxd-dev the runner started (found by its capture path), or -1.
pid_t CxdDevPid(const CxdDevRunner& runner);
