#include "driver.h"

int main(int argc, char** argv, char** envp) { return RunSession(argc, argv, envp); }
