// Runs an outside program (dpkg-divert, nscd) by its path, without a shell.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;     // exit code; -1 when it could not be run or did not exit normally
    std::string output;  // standard output and standard error together
};

ProgramRun RunProgramAt(const std::vector<std::string>& argv);
