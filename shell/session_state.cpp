/*
 * Defines the single process-wide session record and its one-time set-up. The set-up takes the
 * user's identity from the real uid and the password database, then classifies the standard
 * streams and reads prompt settings. The configuration and log handles filled in earlier survive
 * the reset.
 */
#include "session_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "cxsh_log.h"
#include "masking.h"
#include "tty_channels.h"

SessionState gSession;

void InitSessionState() {
    // Later calls return at once, so the record is reset only the first time.
    static bool done = false;
    if (done) return;
    done = true;

    // Keep what the log start-up already filled in.
    Properties2Handle* props = gSession.props;
    int propsStatus = gSession.propsStatus;
    LogSink* log = gSession.log;
    gSession = SessionState();
    gSession.props = props;
    gSession.propsStatus = propsStatus;
    gSession.log = log;

    gSession.uid = static_cast<long>(getuid());
    struct passwd* pw = getpwuid(getuid());
    if (pw != nullptr) {
        if (pw->pw_name != nullptr) gSession.userName = pw->pw_name;
        if (pw->pw_shell != nullptr) gSession.realShell = pw->pw_shell;
    }
    ClassifyStdStreams();
    ReadPromptSettings();
    // The warning text is built only when debug logging is on; null password fields print as
    // <nil>.
    if (gSession.userName.empty() && CxLogEnabled(CXL_DEBUG)) {
        CxLog(CXL_DEBUG, "WARN: no username: uid=%ld pw=0x%p pw_name=%s pw_shell=%s", gSession.uid,
              static_cast<void*>(pw), pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "<nil>",
              pw != nullptr && pw->pw_shell != nullptr ? pw->pw_shell : "<nil>");
    }
}
