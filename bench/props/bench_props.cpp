// Cost of loading a 200-key configuration file and of typed and list queries on it.
#include "props/props_internal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Writes 200 keys whose form follows i % 5: integers (i * 3), times with a ':' separator,
// booleans, a list with quoted and escaped entries, and a $HOME path followed by '#' text; a
// comment line follows every twentieth key. The destructor removes the file and its directory.
struct Fixture {
    std::string dir;
    std::string conf;
    Fixture() {
        char pattern[] = "/tmp/bench_props.XXXXXX";
        dir = ::mkdtemp(pattern);
        conf = dir + "/bench.conf";
        std::ofstream out(conf);
        out << "# generated configuration\n\n";
        for (int i = 0; i < 200; ++i) {
            switch (i % 5) {
                case 0: out << "cxsh.int." << i << " = " << i * 3 << "\n"; break;
                case 1: out << "cxsh.time." << i << ": " << i << "m\n"; break;
                case 2: out << "cxsh.bool." << i << "=yes\n"; break;
                case 3: out << "cxsh.list." << i << " = alice, bob, 'carol c', dave\\, jr\n"; break;
                default: out << "cxsh.path." << i << " = $HOME/bin/tool" << i << "  # not a comment\n"; break;
            }
            if (i % 20 == 0) out << "# section " << i << "\n\n";
        }
    }
    ~Fixture() {
        std::remove(conf.c_str());
        ::rmdir(dir.c_str());
    }
    std::string siteDir() const { return dir + "/"; }
};

// A function-local static, so the file is written once on first use and shared by every benchmark
// until the program exits.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The caller owns the returned handle and releases it with deleteProps.
Properties2Handle* loaded() {
    Properties2Handle* h = nullptr;
    newPropsTraced(&h, PROPS_MODE_EXPAND, nullptr, nullptr);
    loadFromFileAt(h, fixture().conf.c_str(), PROPS_MODE_EXPAND, fixture().siteDir().c_str());
    return h;
}

void BM_Load200Keys(benchmark::State& state) {
    Properties2Handle* h = nullptr;
    newPropsTraced(&h, PROPS_MODE_EXPAND, nullptr, nullptr);
    for (auto _ : state) {
        int rc = loadFromFileAt(h, fixture().conf.c_str(), PROPS_MODE_EXPAND, fixture().siteDir().c_str());
        benchmark::DoNotOptimize(rc);
    }
    // The check runs after all iterations, so it expects repeated loads into one handle to leave
    // 200 keys rather than accumulate them.
    if (size(h) != 200) state.SkipWithError("configuration did not load 200 keys");
    deleteProps(h);
}
BENCHMARK(BM_Load200Keys)->Unit(benchmark::kMicrosecond);

void BM_TypedQueries(benchmark::State& state) {
    Properties2Handle* h = loaded();
    for (auto _ : state) {
        long sum = 0;
        // Keys follow i % 5: cxsh.int.100 holds 300 (100 * 3), 101 is a time key, 102 a boolean
        // looked up in upper case, and cxsh.missing is absent from the file.
        sum += getInt(h, "cxsh.int.100", 0, nullptr);
        sum += getTime(h, "cxsh.time.101", 's', 1, nullptr);
        sum += getBool(h, "CXSH.BOOL.102", false, nullptr);
        sum += getUInt(h, "cxsh.missing", 7u, nullptr);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(getPropertyWithDefault(h, "cxsh.path.104", nullptr, nullptr));
    }
    deleteProps(h);
}
BENCHMARK(BM_TypedQueries);

void BM_ListQueries(benchmark::State& state) {
    Properties2Handle* h = loaded();
    for (auto _ : state) {
        benchmark::DoNotOptimize(getValueList(h, "cxsh.list.103", nullptr, nullptr));
        // cxsh.list.153 is a list key (153 % 5 == 3) containing the quoted entry 'carol c';
        // cxsh.unset is absent from the file, and "a, b, x" is passed as the fourth argument.
        benchmark::DoNotOptimize(isStringInPropertyList(h, "cxsh.list.153", "carol c", nullptr, nullptr));
        benchmark::DoNotOptimize(isStringInPropertyList(h, "cxsh.unset", "x", "a, b, x", nullptr));
    }
    deleteProps(h);
}
BENCHMARK(BM_ListQueries);

// A list built for the first time after each load, the cost callers see once per load.
void BM_LoadAndFirstListQuery(benchmark::State& state) {
    Properties2Handle* h = loaded();
    for (auto _ : state) {
        loadFromFileAt(h, fixture().conf.c_str(), PROPS_MODE_EXPAND, fixture().siteDir().c_str());
        // cxsh.list.3 is the first list key in the file, so the query follows each reload.
        benchmark::DoNotOptimize(getValueList(h, "cxsh.list.3", nullptr, nullptr));
    }
    deleteProps(h);
}
BENCHMARK(BM_LoadAndFirstListQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
