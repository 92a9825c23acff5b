// Protections of the auditing process against the user it runs for: no debugger or /proc access,
// enough descriptors to do its work whatever limit the caller set, standard descriptors that stay
// occupied, and nothing of its own left open for the real shell.
#pragma once

// First thing in main: makes the process non-dumpable (execve of the real shell restores the
// normal state), raises the descriptor soft limit to the hard one (root also raises the hard one)
// and opens "/dev/null" on any of descriptors 0 to 2 that the caller left closed.
void GuardProcess();
// Gives back the descriptor limits the caller started zcxsh with; called right before a program
// of the user's is executed.
void RestoreCallerLimits();
// Closes a descriptor; one of 0 to 2 is put on "/dev/null" instead, so a later open can never
// take its number and receive what was meant for standard output or standard error.
void CloseKeepingStdio(int fd);
// Closes every descriptor from `first` up (close_range, with a loop where that is missing).
void CloseDescriptorsFrom(int first);
// True when the process cannot open one more descriptor (its limit or the system's is reached).
bool DescriptorsExhausted();
// True for the errors by which a caller can starve the process (descriptor or memory limits):
// never a sign that a file is missing, never a reason to go on unaudited.
bool IsResourceError(int error);
