// install: prepares the host once; repeating it changes nothing that is already right.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "config_template.h"
#include "etc_shells.h"
#include "host_files.h"
#include "host_paths.h"
#include "setup_error.h"

int InstallCommand(const Arguments& args) {
    // Arguments are checked before root, so a wrong command line is a usage error even for a
    // caller who is not root.
    if (!args.empty()) throw UsageError("install takes no arguments.");
    RequireRoot("install");
    struct stat st;
    // The reference copy must be a regular file with execute permission; otherwise the command
    // stops before touching anything.
    if (stat(kReferenceCopy, &st) != 0 || !S_ISREG(st.st_mode) || access(kReferenceCopy, X_OK) != 0)
        throw SetupError(std::string("The reference copy ") + kReferenceCopy +
                         " is missing or not an executable file; install zcxsh there first. "
                         "Nothing was changed.");

    // Each step reports whether it changed something, so a second run only prints that everything
    // was already in place.
    if (ListShellOnce(kReferenceCopy)) {
        printf("%s is now listed once in %s.\n", kReferenceCopy, kEtcShells);
    } else {
        printf("%s is already listed in %s.\n", kReferenceCopy, kEtcShells);
    }
    if (EnsureDirectory(kConfigDirectory, 0755))
        printf("Created the directory %s.\n", kConfigDirectory);
    // A configuration that stat finds is never overwritten, even when it is empty. Only when stat
    // fails does it get the commented template, owned by root with mode 0644.
    if (stat(kConfigFile, &st) != 0) {
        ReplaceFileContent(kConfigFile, CommentedConfiguration(), 0644, 0, 0);
        printf("Created %s with every key and its default as a comment.\n", kConfigFile);
    } else {
        printf("%s exists and was left as it is.\n", kConfigFile);
    }
    if (EnsureDirectory(kDataDirectory, 0755))
        printf("Created the directory %s.\n", kDataDirectory);
    printf("The host is prepared; put a shell under audit with: zcxsh-setup enable SHELL\n");
    return kExitOk;
}
