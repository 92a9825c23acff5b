// Keeps the framework's locks usable in a forked child (internal).
#pragma once

namespace zfw {

// Installs the fork handlers once per process: before fork the forking thread takes every
// framework lock the logger, its writer and the run queues use, so no other thread holds one
// at the moment of the fork; the parent releases them, the child renews them and forgets the
// threads that did not survive.
void registerForkHandlers();

}  // namespace zfw
