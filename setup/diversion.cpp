/*
 * Drives dpkg-divert through RunProgramAt. UsesDiversions decides whether the other calls are used
 * at all. AddDiversion and RemoveDiversion register or drop a local diversion with --no-rename, so
 * no file is moved. DivertedName asks --truename where the package manager puts a path. Refusals
 * are thrown with the first line of the tool's output.
 */
#include "diversion.h"

#include <unistd.h>

#include "host_paths.h"
#include "run_program.h"
#include "setup_error.h"
#include "zfw/osutil.h"

namespace {

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

bool UsesDiversions() {
    const std::string name = zfw::DetectOSRevision().name;
    // Both conditions must hold: a Debian or Ubuntu name from detection, and an executable
    // dpkg-divert.
    return (name == "Debian" || name == "Ubuntu") && access(kDpkgDivert, X_OK) == 0;
}

void AddDiversion(const std::string& shell, const std::string& divertTo) {
    const ProgramRun run =
        RunProgramAt({kDpkgDivert, "--local", "--no-rename", "--divert", divertTo, "--add", shell});
    if (run.status != 0)
        throw SetupError("The package manager refused the diversion of " + shell + " to " +
                         divertTo + ": " + FirstLine(run.output));
}

void RemoveDiversion(const std::string& shell) {
    // When DivertedName reports the shell itself, there is no diversion and nothing is run.
    if (DivertedName(shell) == shell) return;
    const ProgramRun run = RunProgramAt({kDpkgDivert, "--local", "--no-rename", "--remove", shell});
    if (run.status != 0)
        throw SetupError("The package manager refused to remove the diversion of " + shell + ": " +
                         FirstLine(run.output));
}

std::string DivertedName(const std::string& shell) {
    const ProgramRun run = RunProgramAt({kDpkgDivert, "--truename", shell});
    const std::string name = FirstLine(run.output);
    // A failing run or empty output falls back to the shell's own path, which callers read as "not
    // diverted".
    return run.status == 0 && !name.empty() ? name : shell;
}
