// What the development daemon answers to the policy queries, from a small configuration file:
//   passwd NAME:PASSWORD:UID:GID:GECOS:HOME:SHELL   record for the password-data queries
//   auditlevel USER LEVEL                            audit level; USER "*" sets the default (0)
//   permitted USER                                   USER has the always-permitted login right
//   runlevel N                                       answer to the runlevel query (default 3)
// Blank lines and lines beginning with '#' are ignored.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

struct PasswdAnswer {
    std::string name, password;
    uint32_t uid = 0, gid = 0;
    std::string gecos, home, shell;
};

struct DaemonAnswers {
    std::vector<PasswdAnswer> passwd;
    std::map<std::string, int32_t> auditLevels;
    int32_t defaultAuditLevel = 0;
    std::set<std::string> permitted;
    int32_t runlevel = 3;

    const PasswdAnswer* FindUid(uint32_t uid) const;
    int32_t AuditLevelOf(const std::string& user) const;
};

// False with a message naming the line when the file cannot be read or a line is malformed.
bool LoadDaemonAnswers(const std::string& path, DaemonAnswers* answers, std::string* error);
// The same from a stream named `name` in messages.
bool ParseDaemonAnswers(std::istream& in, const std::string& name, DaemonAnswers* answers,
                        std::string* error);
