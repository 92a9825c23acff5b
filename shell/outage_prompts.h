// Interactive pieces shown while the session cannot be audited.
#pragma once

// Writes "Press Enter to continue..." and waits for one character of standard input.
void PressEnterToContinue();
