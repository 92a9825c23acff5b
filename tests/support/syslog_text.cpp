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

bool WaitForSyslog(Sandbox& box, const std::string& piece, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (const std::string& record : box.SyslogRecords()) {
            if (record.find(piece) != std::string::npos) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        box.NextSyslog(100);  // returns as soon as a record arrives
    }
}

}  // namespace zcxtest
