/*
 * Gives root a known password and a chosen login shell by rewriting the fixture /etc/passwd and
 * writing a matching 0600 /etc/shadow, where every other account is locked with "*".
 */
#include "su_login.h"

#include <sstream>

#include "read_file.h"

namespace zcxtest {

namespace {

// SHA-512 crypt of kRootPassword with the salt "zcxsalt".
const char kRootPasswordHash[] =
    "$6$zcxsalt$3tqjpOMi8EO.2tKfOZU04g0sEEP6C7G2k53de.UpnbuRCCPXWBbaL0M.jvrASMAM8DYE6MfGNwumjTKNN5TEY1";

}  // namespace

void PrepareSuToRoot(Sandbox& box, const std::string& rootShell) {
    std::istringstream passwd(ReadFile("/etc/passwd"));
    std::string line, rewritten, shadow;
    while (std::getline(passwd, line)) {
        const std::string name = line.substr(0, line.find(':'));
        // Replaces root's last field: "root:x:0:0:root:/root:/bin/bash" ends in `rootShell`
        // instead.
        if (name == "root") line = line.substr(0, line.rfind(':') + 1) + rootShell;
        rewritten += line + "\n";
        // Every passwd line gets a shadow line, so no account lacks an entry.
        shadow += name + ":" + (name == "root" ? kRootPasswordHash : "*") + ":19000:0:99999:7:::\n";
    }
    box.WriteFile("/etc/passwd", rewritten);
    box.WriteFile("/etc/shadow", shadow, 0600);
}

}  // namespace zcxtest
