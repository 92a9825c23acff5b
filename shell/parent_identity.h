// Whether the parent's command name may steer the audit decision. The name in "/proc/PID/stat"
// is whatever the parent was executed as (a link, a copy) or set itself to, so a user can give
// any program of theirs the name of a listed parent; only facts the user cannot choose count.
#pragma once

#include <sys/types.h>

#include <string>

// True when `commandName` is the name of the parent's own executable and that executable is the
// administrator's (file and directory owned by root, writable by no one else). When the
// executable cannot be examined (a parent of another user), true only when the parent and its
// own parent run with real user id 0: a program the user started, even a set-user-id one, keeps
// the user's real user id, or has a parent that does.
bool ParentNameIsTrusted(pid_t parent, const std::string& commandName);
