// enable SHELL: puts an existing shell under audit by the link method.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audited_shell.h"
#include "commands.h"
#include "diversion.h"
#include "etc_shells.h"
#include "host_files.h"
#include "host_paths.h"
#include "nscd_flush.h"
#include "real_shell.h"
#include "setup_error.h"
#include "shell_switch.h"
#include "zfw/path.h"

namespace {

// The order matters. A path inside a link directory and a missing reference copy are refused
// first. Then the shell must exist, must not already be zcxsh, and its real name must be free.
// Last it must be an executable regular file.
void RefuseUnlessEnablable(const std::string& shell, const std::string& real) {
    if (IsInsideLinkDirectory(shell))
        throw SetupError(shell + " lies inside a \"" + kLinkDirectoryName +
                         "\" link directory and cannot be put under audit; name the shell itself.");
    struct stat st;
    if (access(kReferenceCopy, X_OK) != 0)
        throw SetupError(
            std::string("The reference copy ") + kReferenceCopy +
            " is missing; run zcxsh-setup install after installing zcxsh. Nothing was changed.");
    if (lstat(shell.c_str(), &st) != 0)
        throw SetupError(shell + " does not exist; nothing was changed.");
    // The reference copy itself, a link to it, and a zcxsh copy are all refused here as already
    // audited.
    if (shell == kReferenceCopy || IsLinkToReferenceCopy(shell) || IsCxshLinkOrCopy(shell))
        throw SetupError(shell + " is already audited: it is a link to or a copy of zcxsh.");
    // An existing real name would also make the link() in EnableCommand fail; its presence marks a
    // former or interrupted enable.
    if (lstat(real.c_str(), &st) == 0)
        throw SetupError(
            real + " exists already, so " + shell +
            " seems to be audited or left half-done; see zcxsh-setup status. Nothing was changed.");
    // lstat does not follow links, so a symbolic link fails S_ISREG here. Any one execute bit of
    // 0111 is enough.
    if (lstat(shell.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
        throw SetupError(
            shell +
            " is not an executable regular file (a symbolic link is not put under audit; "
            "name the file it points to). Nothing was changed.");
}

// What enable has done so far, undone in reverse when a later step fails.
struct EnableSteps {
    // The flags and lists record only steps that succeeded, so Undo touches nothing enable did not
    // make.
    std::string shell, real;
    bool realLinked = false, diverted = false, switched = false;
    std::vector<std::string> entries, directories;

    // Reverses the steps in the opposite order of EnableCommand. The shell gets its original
    // program back first, then the created entries and directories go, newest first. The diversion
    // goes next and the real name last. Failures while undoing are swallowed so the remaining
    // steps still run.
    void Undo() {
        if (switched) PlaceHardLinkQuietly(real, shell);
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
            unlink(entry->c_str());
        // rmdir removes only empty directories, so a directory that gained other files stays.
        for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory)
            rmdir(directory->c_str());
        if (diverted) {
            try {
                RemoveDiversion(shell);
            } catch (const SetupError&) {
            }
        }
        if (realLinked) unlink(real.c_str());
    }
    static void PlaceHardLinkQuietly(const std::string& from, const std::string& to) {
        try {
            PlaceHardLink(from, to);
        } catch (const SetupError&) {
        }
    }
};

}  // namespace

// The shell keeps working at every step. The real program gets a hard-linked second name, a
// diversion may be added, and the link-directory entries and alias names are placed. Only then is
// the shell's own path switched to the reference copy, and it is listed as audited. Any exception
// undoes what was recorded and is rethrown.
int EnableCommand(const Arguments& args) {
    if (args.size() != 1) throw UsageError("enable takes one SHELL, such as /bin/bash.");
    const std::string shell = args[0];
    CheckShellArgument(shell);
    RequireRoot("enable");
    const std::string real = RealProgramOf(shell);
    RefuseUnlessEnablable(shell, real);

    EnableSteps steps;
    steps.shell = shell;
    steps.real = real;
    try {
        // The real program gets its second name first: the shell's path keeps working throughout.
        if (link(shell.c_str(), real.c_str()) != 0)
            throw SetupError("Could not keep " + shell + " as " + real + ": " + strerror(errno) +
                             ".");
        // Flags are set only after the step succeeds, so Undo never unlinks a real name it did not
        // create.
        steps.realLinked = true;
        if (UsesDiversions()) {
            AddDiversion(shell, real);
            steps.diverted = true;
        }
        // A directory is recorded only when EnsureDirectory reports making it, so Undo removes no
        // directory that existed before. Each entry is a symbolic link to the program given.
        const auto addEntries = [&steps](const std::string& reached, const std::string& program) {
            for (const std::string& entry : LinkDirectoryEntries(reached)) {
                const std::string directory = zfw::Path(entry).Parent().Text();
                if (EnsureDirectory(directory, 0755)) steps.directories.push_back(directory);
                PlaceSymbolicLink(program, entry);
                steps.entries.push_back(entry);
            }
        };
        addEntries(shell, real);
        for (const std::string& alias : AliasesOf(shell)) {
            // Each alias's real name becomes a symbolic link to the shell's real program, and its
            // link-directory entries then point at that alias name.
            PlaceSymbolicLink(real, RealProgramOf(alias));
            steps.entries.push_back(RealProgramOf(alias));
            addEntries(alias, RealProgramOf(alias));
        }
        // This is the switch itself; the audited list is updated after it. If AddAuditedShell
        // throws, Undo hard-links the real program back over the shell.
        PlaceSymbolicLink(kReferenceCopy, shell);
        steps.switched = true;
        AddAuditedShell(shell);
    } catch (...) {
        steps.Undo();
        throw;
    }
    printf("%s is now audited: it is a link to %s, and the real program is kept as %s",
           shell.c_str(), kReferenceCopy, real.c_str());
    printf(steps.diverted
               ? " (diverted there by the package manager, so upgrades keep the shell audited).\n"
               : ".\n");
    FlushNameServiceCache();
    return kExitOk;
}
