// Interactive pieces shown while the session cannot be audited: holding the user while the daemon's
// spool is full or the daemon is away, and the user's choice to resume or quit.
#pragma once

// Prompt answers.
enum PromptAnswer : int { PROMPT_NO_DECISION = 0, PROMPT_RESUME = 1, PROMPT_QUIT = 2 };

// 1 when the caller must hold the session and send the same request again after a reply with
// `status`; 0 when it may go on (status 0, the user need not be held, or the user quit).
int NoNeedToHang(int status);
// Shows the spool-outage text for daemon status 1, 2 or 3 on a terminal, then asks the user.
int SpoolFullPrompt(int status);
// One key from the user: 'r' resumes, 'q' then 'y' quits; without a terminal, resume after a second.
int ResumeOrQuitPrompt();
// Kills the audited shell (when there is one) and sets the quit flag.
void KillSubshell();
// Writes "Press Enter to continue..." and waits for one character of standard input.
void PressEnterToContinue();
// True when descriptors 0 and 1 are both terminals.
bool OnTerminal();
