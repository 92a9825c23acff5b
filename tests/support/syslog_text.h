// The sandbox's syslog records as one text for searching.
#pragma once

#include <string>

#include "sandbox.h"

namespace zcxtest {

// Every record received so far, one a line. Waits `settleMs` first: records sent just before a
// program ended may still be on their way to the reader.
std::string SyslogText(Sandbox& box, int settleMs = 0);

}  // namespace zcxtest
