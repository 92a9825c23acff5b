#include "drop_out.h"

#include "audit_decision.h"
#include "env_markers.h"
#include "real_shell.h"
#include "session_state.h"
#include "zcxfw/audit_trail_proxy_libloader.h"
#include "zcxfw/cx_common.h"

int DropOut(int argc, char** argv, char** envp, bool rewriteShell) {
    if (rewriteShell) SetShellVariable(envp);
    const std::string parentName = GetParentProcessName();
    SendAuditTrailEvent(kAuditTrailSessionCategory, kAuditTrailSessionEvent, kAuditTrailTextParam,
                        parentName.c_str(), kAuditTrailTextParam,
                        gSession.channels[STDOUT_INDEX].parentTtyName.c_str(), 0);
    return RunUserExecutable(argc, argv, envp);
}

bool MayContinueUnaudited() {
    if (gSession.auditLevel != AUDIT_REQUIRED && gSession.sudoAuditLevel != AUDIT_REQUIRED)
        return true;
    if (gSession.alwaysPermitted) return true;
    return IsAlwaysAllowedUser(gSession.userName.c_str());
}
