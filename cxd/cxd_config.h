// cxd's keys in the shared configuration file, read at start and again on SIGHUP.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

struct Properties2Handle;

namespace cxd {

struct CxdConfig {
    std::string socketPath = "/var/zandrelcx/audit";  // "/var/zandrelcx/" + cxd.socket
    std::string spoolDir = "/var/zandrelcx/spool";
    int syncInterval = 5;         // seconds between syncs of the open records
    uint64_t minFreeMiB = 64;     // below this much free space: status 1
    uint64_t maxSizeMiB = 0;      // the spool holding this much: status 2; 0 = no limit
    int replyTimeout = 10;        // seconds a client may leave a reply (or its handshake) unread
    int connectionsPerUid = 512;  // open connections one user may hold
    int defaultAuditLevel = 0;    // answer of query 700 for users not listed
    std::map<std::string, int> userAuditLevels;
    std::set<std::string> permittedUsers;  // answer true to query 800
    int runlevelFallback = -1;  // answer of query 610 when the system tells none; -1 unknown
    bool forwardSyslog = false;            // cxd.forward = syslog
    int forwardQueue = 10000;              // syslog records waiting at most
    int logLevel = 2;                      // 0 TRACE .. 5 FATAL
};

// Reads the keys from a loaded store (null: every default). Values that cannot be used are
// replaced by their defaults and described in *warnings, one line each.
CxdConfig ReadCxdConfig(Properties2Handle* props, std::string* warnings);
// Loads the configuration file and reads it.
CxdConfig LoadCxdConfig(std::string* warnings);

// An audit level written as a number 0-3 or by its name; -1 when it is neither.
int ParseAuditLevel(const std::string& text);

}  // namespace cxd
