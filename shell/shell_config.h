// The shell's typed configuration queries on the session's property store. With no store loaded
// every query answers its default; list queries answer from their default list.
#pragma once

#include <string>

std::string CfgText(const char* key, const char* def);
int CfgInt(const char* key, int def);
unsigned CfgUInt(const char* key, unsigned def);
bool CfgBool(const char* key, bool def);
// Membership of `item` in the value list of `key`; a non-zero store status is logged at INFO.
bool CfgInList(const char* key, const char* item, const char* defaultList);
// Logs the message for a non-zero store status of a query on `key` at `level`.
void LogPropertyStatus(unsigned level, const char* key, int status);
