#include "syslog_text.h"

#include <chrono>
#include <thread>

namespace zcxtest {

std::string SyslogText(Sandbox& box, int settleMs) {
    if (settleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    std::string text;
    for (const std::string& record : box.SyslogRecords()) text += record + "\n";
    return text;
}

}  // namespace zcxtest
