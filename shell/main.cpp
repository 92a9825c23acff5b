/*
 * Runs GuardProcess, then returns RunSession's result as the exit status.
 */
#include "driver.h"
#include "process_guard.h"

int main(int argc, char** argv, char** envp) {
    GuardProcess();
    return RunSession(argc, argv, envp);
}
