// The fixed paths of the host integration. They are compiled in: nothing moves them.
#pragma once

constexpr char kReferenceCopy[] = "/usr/share/zandrelpq/bin/zcxsh";
constexpr char kConfigFile[] = "/etc/zandrelcx/zandrelcx.conf";
constexpr char kConfigDirectory[] = "/etc/zandrelcx";
constexpr char kDataDirectory[] = "/var/zandrelcx";
constexpr char kAuditedList[] = "/var/zandrelcx/audited.lst";
constexpr char kEtcShells[] = "/etc/shells";
constexpr char kLinkDirectoryName[] = "zcxx";
constexpr char kDpkgDivert[] = "/usr/bin/dpkg-divert";
constexpr char kNscd[] = "/usr/sbin/nscd";
constexpr char kNscdPidFile[] = "/var/run/nscd/nscd.pid";
