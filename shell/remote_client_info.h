// Where an audited session comes from: the remote address and host name of the login.
#pragma once

#include <mutex>
#include <string>

struct RemoteClientInfo {
    std::string address;  // dotted IPv4 form, empty when unknown
    std::string host;     // empty when unknown
};

// Serialises the process's use of the utmp database, whose reading functions share one cursor.
std::mutex& UtmpLock();

// The login record of this terminal or process in utmp, then SSH_CLIENT, SSH_CONNECTION and
// REMOTEHOST; a missing half is filled from the local hosts file. No query leaves the machine.
RemoteClientInfo GetRemoteClientInfo();

// The parts of GetRemoteClientInfo, open for tests with their own files.
// Host name of the first login or user process record matching the terminal `tty` (may be
// empty), this process id or this session id; empty when none matches.
std::string HostFromUtmp(const char* utmpPath, const std::string& tty);
// The address part of an SSH_CLIENT/SSH_CONNECTION value: everything before the first blank.
std::string AddressFromSshVariable(const char* value);
// First IPv4 address the hosts file gives for a name (canonical or alias, any case), or "".
std::string HostsFileAddressOf(const char* hostsPath, const std::string& name);
// Canonical name the hosts file gives for an IPv4 address, or "".
std::string HostsFileNameOf(const char* hostsPath, const std::string& address);
// Fills whichever of address and host is missing from the other through the hosts file.
void CompleteRemoteClientInfo(const char* hostsPath, RemoteClientInfo* info);
