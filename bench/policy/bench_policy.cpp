// Cost of resolving a user's audit level against override lists of growing size, and of parsing
// one list entry. The list is a "file:" list, as sites keep it; the user is the last entry, so
// the whole list is walked.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "lrpc2/client_context.h"
#include "zcxfw/cx_auditlevel.h"

namespace {

class BenchDir {
public:
    BenchDir() {
        char pattern[] = "/tmp/bench-policy-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~BenchDir() {
        nftw(
            path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
            8, FTW_DEPTH | FTW_PHYS);
    }
    std::string write(const std::string& name, const std::string& content) const {
        std::string full = path + "/" + name;
        std::ofstream(full) << content;
        chmod(full.c_str(), 0644);
        return full;
    }
    std::string path;
};

void BM_GetAuditLevel(benchmark::State& state) {
    BenchDir dir;
    std::string list;
    for (int i = 0; i < state.range(0); ++i) {
        list += "user" + std::to_string(i) + ":audit_required:" + std::to_string(10000 + i) + "\n";
    }
    std::string listPath = dir.write("override.lst", list);
    std::string config = dir.write(
        "zandrelcx.conf", "cxd.socket = " + dir.path + "/no-daemon\nauditlevel.logdest = syslog\n"
                          "nss.user.override.userlist = file:" + listPath + "\n"
                          "user.ignore = nobody\n");
    ClientContext ctx{};
    initAuditLevelContextFromFile(&ctx, config.c_str());
    std::string last = "user" + std::to_string(state.range(0) - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(getAuditLevel(&ctx, last.c_str()));
    }
    releaseAuditLevelContext(&ctx);
}
BENCHMARK(BM_GetAuditLevel)->Arg(10)->Arg(1000);

void BM_ParseUserProperty(benchmark::State& state) {
    UserProperty record;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            parseUserProperty(nullptr, "alice : audit_required : 1005 : aduser", &record));
    }
}
BENCHMARK(BM_ParseUserProperty);

}  // namespace

BENCHMARK_MAIN();
