// Starting the real shell as a child: the signal and continue pipes, the fork, the child's side up
// to the execution of the shell, the parent's side up to the relay loop, the relay's signal
// handling and the collection of the child afterwards.
#pragma once

#include <sys/types.h>

#include <string>

// The signal pipe (gSession.signalPipe); its write end never blocks a handler.
// Returns false with errno set when pipe() failed.
bool CreateSignalPipe();
// Logs a failed CreateSignalPipe: WARN when the user may go on unaudited, else ERROR.
void LogSignalPipeFailure(bool mayContinueUnaudited, int error);
// The one-byte handshake that holds the child until the parent is ready. A failure is logged and
// the start goes on without it.
void CreateContinuePipe();
// Both ends of the continue pipe, -1 when it does not exist.
int ContinuePipeReadFd();
int ContinuePipeWriteFd();
// Closes one end (0 read, 1 write) of the continue pipe.
void CloseContinuePipeEnd(int end);

// Forks. In the child this runs ChildProcess and never returns. In the parent it records the
// child's id and returns it; on failure it logs, closes the continue pipe and returns -1.
pid_t ForkUserShell();
// The child: waits for the continue byte, new session, slaves on 0 to 2, controlling terminal,
// every other descriptor closed, log reopened, terminal attributes, the real shell. Never returns.
[[noreturn]] void ChildProcess();
// The parent after the fork: BE_PGID, BE_WINSIZE, child ends closed, signal handlers, banner,
// continue byte, then the relay loop. Returns the loop's result.
int RunParentSide();

// The audit banner: given name (or argv[0]) and each further argument, each followed by a blank;
// then Flush and "\r\n".
void SendBanner(int argc, char** argv, const std::string& givenName);
// The banner's given name: "-" for a login start (argv[0] begins with '-') and the real shell.
std::string BannerGivenName(const char* argv0, const std::string& realShell);

// Handlers for SIGWINCH, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGCHLD and SIGPIPE.
void InstallRelaySignals();
// SIGHUP keeps forwarding to the child, SIGCHLD gets its default, the others are ignored.
void ResetRelaySignals();
// SIGHUP goes to the child; any other signal's number is written to the signal pipe.
void RelaySignalHandler(int signo);

// Waits for the child when it has not been reaped yet (a SIGHUP during the wait is ignored from
// then on and the wait repeated). Sets gSession.childStatus and childReaped.
void WaitForChild();
// After the relay stopped early (a stop signal, a broken pipe, a quit) while the shell still
// runs: records why, hangs up the shell's session and, after a short grace, kills what is left
// of it, so no shell goes on unrecorded.
void EndChildSessionAfterEarlyStop();
// The session's exit status after the wait: the child's code when it was reaped, else the loop's
// result, 1 when a stop signal or SIGPIPE ended the loop.
int SettleExitStatus(int loopResult);
