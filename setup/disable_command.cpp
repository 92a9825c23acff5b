// disable SHELL: the exact reverse of enable.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "audited_shell.h"
#include "commands.h"
#include "diversion.h"
#include "etc_shells.h"
#include "host_paths.h"
#include "nscd_flush.h"
#include "path_util.h"
#include "real_shell.h"
#include "setup_error.h"
#include "shell_switch.h"

namespace {

// Removes the link directory entries and the real-extension names enable made for shell and its
// aliases.
void RemoveNamesBeside(const std::string& shell, const std::vector<std::string>& aliases) {
    for (const std::string& alias : aliases) {
        RemoveLinkDirectoryEntries(alias);
        unlink(RealProgramOf(alias).c_str());
    }
    RemoveLinkDirectoryEntries(shell);
    unlink(RealProgramOf(shell).c_str());
}

}  // namespace

int DisableCommand(const Arguments& args) {
    if (args.size() != 1) throw UsageError("disable takes one SHELL, such as /bin/bash.");
    const std::string shell = args[0];
    CheckShellArgument(shell);
    RequireRoot("disable");
    if (shell == kReferenceCopy) {
        printf("%s is zcxsh's reference copy, not a shell put under audit; nothing to do.\n",
               shell.c_str());
        return kExitOk;
    }
    const std::string real = RealProgramOf(shell);
    struct stat st;
    const bool realThere = lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const bool shellThere = PathLExists(shell);
    const bool linked = shellThere && (IsLinkToReferenceCopy(shell) || IsCxshLinkOrCopy(shell));

    if (!realThere) {
        if (linked)
            throw SetupError(
                shell + " is a link to zcxsh but its real program " + real +
                " is missing; put the shell's program back there first. Nothing was changed.");
        if (!shellThere) throw SetupError(shell + " does not exist; nothing was changed.");
        // Its program may have been put back under another name of the same directory (/usr/bin
        // and /bin): what is left under this name goes.
        const bool listed = RemoveAuditedShell(shell);
        const bool diverted = UsesDiversions() && DivertedName(shell) == real;
        if (diverted) RemoveDiversion(shell);
        printf("%s is not audited; nothing to do%s.\n", shell.c_str(),
               listed || diverted ? " but to remove what was left of its enable" : "");
        return kExitOk;
    }
    if (IsHalfEnabled(shell)) {
        // The shell never stopped being the original program: only the other name and what was
        // made beside it go.
        const std::vector<std::string> aliases = AuditedAliasesOf(shell);
        if (UsesDiversions()) RemoveDiversion(shell);
        RemoveAuditedShell(shell);
        RemoveNamesBeside(shell, aliases);
        printf(
            "%s was left half-enabled; what enable had made is removed and the shell is as it "
            "was.\n",
            shell.c_str());
        return kExitOk;
    }
    if (shellThere && !linked)
        throw SetupError(shell + " is not a link to zcxsh but " + real +
                         " exists beside it (an upgrade may have replaced the shell); compare the "
                         "two and remove "
                         "the stale one by hand. Nothing was changed.");

    // The original program goes back in one rename, keeping its inode, owner and mode; its other
    // names stay a moment for starts that already chose them.
    const std::vector<std::string> aliases = AuditedAliasesOf(shell);
    PlaceHardLink(real, shell);
    if (UsesDiversions()) RemoveDiversion(shell);
    RemoveAuditedShell(shell);
    LetStartsInFlightFinish();
    RemoveNamesBeside(shell, aliases);
    printf("%s is no longer audited: the original program is back in its place.\n", shell.c_str());
    FlushNameServiceCache();
    return kExitOk;
}
