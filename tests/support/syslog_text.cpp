#include "syslog_text.h"

#include <chrono>
#include <thread>

namespace zcxtest {

std::string SyslogText(Sandbox& box, int settleMs) {
    // Until no record has arrived for settleMs: a busy machine may deliver the last ones late.
    if (settleMs > 0) {
        while (!box.NextSyslog(settleMs).empty()) {
        }
    }
    std::string text;
    for (const std::string& record : box.SyslogRecords()) text += record + "\n";
    return text;
}

}  // namespace zcxtest
