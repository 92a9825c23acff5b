/*
 * Provides the ways out of a start that cannot be audited: ending at once when policy files could
 * not be read, or running the real shell unaudited. MayContinueUnaudited is the test the driver's
 * failure paths use to choose between refusing and dropping out. While any resource failure is
 * recorded it refuses, because the audit levels may then be defaults rather than policy.
 */
#include "drop_out.h"

#include "audit_decision.h"

#include <cstdio>
#include <cstdlib>

#include "cxsh_log.h"
#include "props/properties2.h"
#include "env_markers.h"
#include "real_shell.h"
#include "session_state.h"
#include "zcxfw/audit_trail_proxy_libloader.h"
#include "zcxfw/cx_common.h"

void EndForResourceFailure() {
    CxLog(CXL_ERROR,
          "Corvix could not read its configuration or policy files because the process ran out of file "
          "descriptors or memory. The session is not started unaudited; exiting with failure.");
    fprintf(stderr,
            "Corvix cannot start this session: the process ran out of file descriptors or memory while "
            "reading the audit policy.\n");
    // exit rather than return, so no caller can fall through into a drop-out or an unaudited path.
    exit(1);
}

int DropOut(int argc, char** argv, char** envp, bool rewriteShell) {
    if (rewriteShell) SetShellVariable(envp);
    const std::string parentName = GetParentProcessName();
    SendAuditTrailEvent(kAuditTrailSessionCategory, kAuditTrailSessionEvent, kAuditTrailTextParam,
                        parentName.c_str(), kAuditTrailTextParam,
                        gSession.channels[STDOUT_INDEX].parentTtyName.c_str(), 0);
    return RunUserExecutable(argc, argv, envp);
}

bool MayContinueUnaudited() {
    if (propsResourceFailures() > 0) return false;  // the levels may be defaults, not policy
    // Passes as soon as neither the login user's nor the sudo user's level is AUDIT_REQUIRED; only
    // then are the two always-allowed rights consulted.
    if (gSession.auditLevel != AUDIT_REQUIRED && gSession.sudoAuditLevel != AUDIT_REQUIRED)
        return true;
    if (gSession.alwaysPermitted) return true;
    return IsAlwaysAllowedUser(gSession.userName.c_str());
}
