// Users who may keep working while auditing is impossible, and the continuation marker.
#pragma once

#include "zcxfw/cx_local_account.h"

class CProperties2;
struct ClientContext;
struct Properties2Handle;
namespace zfw {
class Logger;
}

constexpr char kApuListDefaultPath[] = "/etc/zandrelpq/apu.lst";
constexpr char kApuListPathKey[] = "rk.apu.file.path";
constexpr char kApuEveryoneLine[] = "+::::::";
constexpr char kAlwaysAllowedListKey[] = "cxsh.user.alwaysallowed.list";
constexpr char kAlwaysAllowedListDefault[] = "root";
constexpr char kContWithoutCxdMarker[] = "/var/CorvixSessionContWithoutCxd";

// Whether user holds the always-permitted-login right: listed by name in the APU list file (path
// from "rk.apu.file.path" of the process-wide configuration object), or the file holds the line
// "+::::::". A file failing any ownership or permission check grants nobody. Logs at DEBUG.
bool IsAlwaysPermittedLogin(zfw::Logger& logger, const char* user);
// The same with the configuration object given.
bool IsAlwaysPermittedLoginWith(zfw::Logger& logger, const CProperties2& config, const char* user);
// The same with the path from a store of the caller's. The session passes its own store, which
// keeps references, so no variable of the login's environment can name another list.
bool IsAlwaysPermittedLoginFrom(zfw::Logger& logger, Properties2Handle* config, const char* user);
// The same test with the path from the audit-level context's store, logging to its client log.
// A null ctx means a temporary audit-level context.
bool ZCXIsAlwaysPermittedLogin(ClientContext* ctx, const char* user);

// Whether user is in "cxsh.user.alwaysallowed.list" (default "root") of a store freshly loaded
// from the main configuration file; without that file only the default applies.
bool IsAlwaysAllowedUser(const char* user);
// The same with the configuration file given.
bool IsAlwaysAllowedUserIn(const char* configPath, const char* user);

// Removes the continuation marker; true when it is absent afterwards.
bool DeleteContWithoutCxdFile(zfw::Logger& logger);
bool DeleteContWithoutCxdFileAt(zfw::Logger& logger, const char* markerPath);
