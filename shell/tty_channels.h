// The child's standard streams: classification of descriptors 0 to 2, the pseudo-terminal and pipe
// channels that replace them, the session context handed to the backend and the user's terminal
// modes (raw during the session, restored afterwards).
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <string>

// Size of the slave-name buffer of OpenPtyPair.
constexpr size_t kPtyNameSize = 1024;

// Fills gSession.channels from descriptors 0, 1 and 2 (terminal or not, names, saved attributes,
// which stream shares the channel of an earlier one).
void ClassifyStdStreams();

// Opens a pseudo-terminal pair; the slave's name goes into name (kPtyNameSize bytes).
// Returns 0, or -1 after logging the failure (errno tells the failing call).
int OpenPtyPair(int* master, int* slave, char* name);

// Makes the channels of standard input, output and error in that order and sets gSession.parentFds
// (non-blocking). Returns false at the first failing pair or pipe, with errno from that call.
bool CreateChannels();
// Logs a failed CreateChannels: WARN when the user may go on unaudited, else ERROR.
void LogChannelFailure(bool mayContinueUnaudited, int error);

// Unix session id, terminal names and window size for the backend (gSession fields).
void SetUpSessionContext();

// Raw mode of the user's terminal: descriptor 0 when all three streams are terminals, else
// "/dev/tty" when auditTarget is in "cxsh.devtty.opener.list".
void MakeUserTerminalRaw(const std::string& auditTarget);
// cfmakeraw on fd with oflagOverride ORed into c_oflag; results are ignored.
void SetTtyRawMode(int fd, tcflag_t oflagOverride);
// Copies attributes and window size to a child terminal. Returns 1 when either is absent, else 0.
int CopyTerminalAttributes(int fd, const struct termios* attributes, const struct winsize* size);

// Puts back the attributes saved at start on "/dev/tty" or on the first terminal stream, compares
// them after setting, and closes "/dev/tty". Returns true when nothing needed restoring or the
// read-back matched.
bool RestoreUserTerminal();
// Closes each distinct parent-side descriptor once and marks them -1.
void CloseParentSideFds();
// Closes the channels made so far (drop-out after the channels exist).
void CloseStdioChannels();
