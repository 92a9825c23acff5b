// The process-wide record of the running session, shared by the driver, the relay loop, the
// signal handlers and the child side.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <string>

#include "stream_channel.h"

class CxshBackend;
struct Properties2Handle;
struct LogSink;
struct PromptPatterns;

enum AuditLevel : int {
    AUDIT_IF_POSSIBLE = 0,
    NO_AUDIT = 1,
    AUDIT_REQUIRED = 2,
    USE_SYSRIGHTS = 3,
};

enum StdStream : int { STDIN_INDEX = 0, STDOUT_INDEX = 1, STDERR_INDEX = 2 };

struct SessionState {
    bool forcedStop = false;
    int stopSignal = 0;  // the signal that set the forced-stop flag
    bool brokenPipe = false;
    bool childReaped = false;
    CxshBackend* backend = nullptr;
    int signalPipe[2] = {-1, -1};
    int childPid = -1;
    int childStatus = -1;  // exit code part of the wait status

    StreamChannel channels[3];
    int parentFds[3] = {-1, -1, -1};

    Properties2Handle* props = nullptr;
    int propsStatus = 0;  // status of the last configuration query
    LogSink* log = nullptr;

    std::string programName;
    std::string userName;
    std::string sudoUser;
    std::string realShell;
    // The shell was derived from values the caller chose (argv[0], SHELL, PATH), not named by the
    // daemon or the password database: its failure must not open the emergency prompt.
    bool shellFromCaller = false;
    long uid = -1;

    bool forceAudit = false;
    // The parent's name may be matched against the parent lists (see ParentNameIsTrusted).
    bool parentNameTrusted = true;
    // Asked for parentNameTrusted the first time a parent list holds the parent's name; null once
    // asked, or when the flag stands as it is.
    bool (*parentNameCheck)(pid_t parent, const std::string& commandName) = nullptr;
    pid_t parentPid = 0;  // the parent whose name the rules match
    bool sshdNoTerminal = false;

    bool auditStdin = true;
    PromptPatterns* promptPatterns = nullptr;
    bool promptDetected = false;
    bool maskNextInput = false;
    bool shellLineMasked = false;  // the last line typed for the shell's own process group was masked
    bool quit = false;

    int auditLevel = AUDIT_IF_POSSIBLE;
    int sudoAuditLevel = NO_AUDIT;
    bool alwaysPermitted = false;

    unsigned stdinFlushDelay = 0;
    unsigned stdoutFlushDelay = 0;

    int devTtyFd = -1;
    bool devTtyOpener = false;
    struct termios devTtyTermios {};

    // Session context handed to the backend.
    int unixSessionId = -1;
    std::string parentTtyName;
    std::string loginRecordTtyName;
    struct winsize windowSize = {24, 80, 0, 0};

    // The environment array handed to the real shell; may be replaced by an enlarged copy.
    char** envp = nullptr;
    int argc = 0;
    char** argv = nullptr;
};

extern SessionState gSession;

// One-time initialisation of the record: identity, stream classification, prompt patterns.
void InitSessionState();
