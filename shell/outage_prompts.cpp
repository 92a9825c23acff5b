#include "outage_prompts.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cxsh_log.h"
#include "session_state.h"
#include "zcxfw/cx_common.h"

namespace {

const char kSpoolHead[] = "\r\nThe terminal session requires auditing and cannot continue because ";
const char kSpoolTail[] =
    "You can type 'q' to log out or 'r' to try to resume this session after freeing some disk space. If "
    "resuming the session fails, contact the administrator to free some disk space, then try again.\r\n";

const char* SpoolReason(int status) {
    switch (status) {
        case 1:
            return "Corvix run out of the disk space for spooling audit data. ";
        case 2:
            return "Corvix's spooling is growing too big. The size reached upper limit. ";
        case 3:
            return "Corvix ran out of internal memory. ";
        default:
            return "";
    }
}

void Say(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

// A terminal that was hung up answers reads with end of input and requests with EIO; a typed
// end-of-file character leaves it working.
bool TerminalHungUp() {
    struct termios attributes;
    for (int fd : {0, 1}) {
        if (tcgetattr(fd, &attributes) != 0 && errno == EIO) return true;
    }
    return false;
}

int QuitForHungUpTerminal() {
    // Holding on for an answer that cannot come would keep the session alive for ever.
    CxLog(CXL_DEBUG, "The terminal is gone while waiting for an answer; the session ends.");
    return PROMPT_QUIT;
}

// Reads one byte from descriptor 0 into *byte; false at end of input or on error. *hungUp tells
// that the terminal is gone, so no answer can ever come.
bool ReadKey(char* byte, bool* hungUp) {
    ssize_t n;
    do {
        n = read(0, byte, 1);
    } while (n < 0 && errno == EINTR);
    *hungUp = (n < 0 && errno == EIO) || (n == 0 && TerminalHungUp());
    return n == 1;
}

}  // namespace

bool OnTerminal() { return isatty(0) && isatty(1); }

int NoNeedToHang(int status) {
    if (status == 0) return 0;
    const std::string& user = gSession.userName;
    const std::string& sudoUser = gSession.sudoUser;
    if (gSession.auditLevel != AUDIT_REQUIRED && gSession.sudoAuditLevel != AUDIT_REQUIRED) {
        std::string subject = sudoUser.empty() || sudoUser == user ? user + " is" : user + " and " + sudoUser + " are";
        CxLog(CXL_DEBUG, "No Need To Hang. Because the audit level of user %s not \"audit required\".",
              subject.c_str());
        return 0;
    }
    if (gSession.alwaysPermitted) {
        CxLog(CXL_DEBUG, "No Need To Hang. Because user (%s) has \"always permitted login\" right.", user.c_str());
        return 0;
    }
    if (gSession.quit) {
        CxLog(CXL_DEBUG, "Child Process (PID = %d) is killed.", gSession.childPid);
        return 0;
    }
    if (IsAlwaysAllowedUser(user.c_str())) {
        CxLog(CXL_DEBUG, "No Need To Hang. Because user (%s) is in the %s list.", user.c_str(),
              "cxsh.user.alwaysallowed.list");
        return 0;
    }
    if (SpoolFullPrompt(status) != PROMPT_QUIT) return 1;
    CxLog(CXL_DEBUG, "User chose to quit the session when waiting to handle cxd reply.");
    KillSubshell();
    return 0;
}

int SpoolFullPrompt(int status) {
    if (OnTerminal()) {
        std::string text = std::string(kSpoolHead) + SpoolReason(status) + kSpoolTail;
        Say(text.c_str());
    }
    return ResumeOrQuitPrompt();
}

int ResumeOrQuitPrompt() {
    if (!OnTerminal()) {
        // A terminal hung up before the question no longer counts as one, but it is no pipe either.
        if (TerminalHungUp()) return QuitForHungUpTerminal();
        sleep(1);
        return PROMPT_RESUME;
    }
    char byte = 0;
    bool hungUp = false;
    bool got = ReadKey(&byte, &hungUp);
    tcflush(0, TCIFLUSH);
    int answer = PROMPT_NO_DECISION;
    if (hungUp) return QuitForHungUpTerminal();
    if (got) {
        if (byte == 'r') {
            Say("This session is trying to resume.\r\n");
            answer = PROMPT_RESUME;
        } else if (byte == 'q') {
            Say("Confirm to terminate this session? [y/n]\r\n");
            (void)ReadKey(&byte, &hungUp);
            tcflush(0, TCIFLUSH);
            if (byte == 'y') {
                CxLog(CXL_DEBUG, "User confirmed to terminate the session.");
                Say("This session is terminating.\r\n");
                answer = PROMPT_QUIT;
            }
        }
    }
    sleep(1);
    tcflush(0, TCIFLUSH);
    return answer;
}

void KillSubshell() {
    // A reaped child's id may belong to another process by now.
    if (gSession.childPid >= 1 && !gSession.childReaped) {
        if (kill(gSession.childPid, SIGKILL) == 0) {
            CxLog(CXL_DEBUG, "subshell is killed successfully");
        } else {
            int error = errno;
            CxLog(CXL_DEBUG,
                  "Cannot kill audited session after user chose to kill session. User might need to kill "
                  "process id (%d) manually. Error: %s (%d)",
                  gSession.childPid, strerror(error), error);
        }
    }
    gSession.quit = true;
}

void PressEnterToContinue() {
    Say("Press Enter to continue...\n");
    (void)getchar();
}
