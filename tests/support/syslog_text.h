// The sandbox's syslog records as one text for searching.
#pragma once

#include <string>

#include "sandbox.h"

namespace zcxtest {

// Every record received so far, one a line. With `settleMs`, first waits until no record has
// arrived for that long (records sent just before a program ended may still be on their way);
// this uses up the records NextSyslog would return.
std::string SyslogText(Sandbox& box, int settleMs = 0);

// Waits until a record holding `piece` has arrived, at most timeoutMs; true when one has.
bool WaitForSyslog(Sandbox& box, const std::string& piece, int timeoutMs);

}  // namespace zcxtest
