/*
 * Flushes the prompt so it shows, then waits for one character from standard input.
 */
#include <cstdio>

#include "outage_prompts.h"

void PressEnterToContinue() {
    printf("Press Enter to continue...\n");
    fflush(stdout);
    (void)getchar();
}
