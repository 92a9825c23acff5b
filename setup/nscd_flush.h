// The name-service cache: after a change that affects how users' shells are looked up, a running
// nscd forgets its password entries.
#pragma once

// True when nscd runs (its pid file names a live process).
bool NscdRunning();
// Flushes nscd's password cache when it runs and says so on standard output.
void FlushNameServiceCache();
