/*
 * Refuses to go on unless the effective user is root, and names the command in the message.
 */
#include "setup_error.h"

#include <unistd.h>

void RequireRoot(const char* command) {
    if (geteuid() != 0)
        throw SetupError(std::string(command) +
                         " changes the host and must be run as root; nothing was changed.");
}
