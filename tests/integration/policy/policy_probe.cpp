// Answers one policy question with the program's own fixed paths and prints the answer on
// standard output; framework log records go to standard error.
//   policy_probe level|nonblocking|permitted|zpermitted|allowed|account USER
//   policy_probe zapi|marker
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/cx_common.h"
#include "zcxfw/zapi_library.h"
#include "zfw/log.h"

namespace {

// Framework log records go to standard error, one per line, whatever their level, so standard
// output carries only the answer line that the tests read.
class StderrSink : public zfw::RecordSink {
public:
    void write(int, const std::string& text) override { fprintf(stderr, "%s\n", text.c_str()); }
};

const char* yesNo(bool value) { return value ? "yes" : "no"; }

int usage() {
    fprintf(stderr, "usage: policy_probe QUESTION [USER]\n");
    return 2;
}

}  // namespace

// Returns 2 through usage when no question is given or the question is unknown. A missing USER is
// passed on as an empty string.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    StderrSink sink;
    // The sink is installed before any query runs, so records written during the lookups reach
    // standard error. It is cleared again before the normal return.
    zfw::Logger::setRecordSink(&sink);
    zfw::Logger& logger = zfw::Logger::get("zcx.cxsh");
    // Debug level lets the lookups' records under "zcx.cxsh" reach the sink, which is where the
    // tests look for their log texts.
    logger.setLevel(zfw::LVL_DEBUG);

    std::string question = argv[1];
    const char* user = argc > 2 ? argv[2] : "";
    if (question == "level") {
        printf("%d\n", CXCGetAuditLevel(logger, user));
    } else if (question == "nonblocking") {
        printf("%s\n", yesNo(ZCXIsNonBlockingUser(nullptr, user)));
    } else if (question == "permitted") {
        printf("%s\n", yesNo(IsAlwaysPermittedLogin(logger, user)));
    } else if (question == "zpermitted") {
        printf("%s\n", yesNo(ZCXIsAlwaysPermittedLogin(nullptr, user)));
    } else if (question == "allowed") {
        printf("%s\n", yesNo(IsAlwaysAllowedUser(user)));
    } else if (question == "account") {
        struct passwd record;
        // Holds the strings that the passwd record points into, such as pw_shell. The record is
        // read only on a zero return.
        char buffer[1024];
        if (localAccountByName(user, &record, buffer, sizeof buffer) != 0) {
            printf("none\n");
        } else {
            printf("%u %s\n", static_cast<unsigned>(record.pw_uid), record.pw_shell);
        }
    } else if (question == "zapi") {
        ZapiLibrary& zapi = ZapiLibrary::GetInstance();
        printf("loaded=%s audit=%s all=%s\n", yesNo(zapi.IsLoaded()),
               yesNo(zapi.AuditLevelAvailable()), yesNo(zapi.AllFunctionsAvailable()));
        // A failure message from RequireLibrary is printed on standard output, not standard error,
        // so tests match it in the probe's output text.
        try {
            zapi.RequireLibrary();
            printf("required\n");
        } catch (const std::exception& e) {
            printf("%s\n", e.what());
        }
    } else if (question == "marker") {
        printf("%s\n", yesNo(DeleteContWithoutCxdFile(logger)));
    } else {
        return usage();
    }
    // Detaches the local sink before it is destroyed at the end of main, so the logger is not left
    // holding a pointer to it.
    zfw::Logger::setRecordSink(nullptr);
    return 0;
}
