/*
 * Returns the status of the first rule with counts left whose id matches.
 */
#include "script.h"

int32_t DaemonScript::TakeStatus(uint32_t id) {
    for (StatusRule& rule : statuses) {
        if (rule.remaining > 0 && (rule.id == 0 || rule.id == id)) {
            --rule.remaining;
            return rule.status;
        }
    }
    return 0;
}
