// Cost of framework log calls: records the level filters out, records built and handed to a
// sink, and records kept in the circular buffer only.
#include <benchmark/benchmark.h>

#include <string>

#include "zfw/circular_buffer.h"
#include "zfw/log.h"
#include "zfw/properties.h"

namespace {

// Discards each record, passing its text to DoNotOptimize so building it is not optimised away; it
// measures formatting and hand-off without any file.
class NullSink : public zfw::RecordSink {
public:
    void write(int, const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
};

// Builds a fresh property set each call with the root level under "log", the memory buffer's level
// and whether that buffer is on.
void configure(const char* rootLevel, const char* memoryLevel, bool buffer) {
    CProperties2 props;
    props.setProperty("log", rootLevel);
    props.setProperty("logger.memory.log", memoryLevel);
    props.setProperty("logger.memory.enabled", buffer ? "true" : "false");
    zfw::Logger::reconfigure(props);
}

// WARN for both root and buffer with the buffer off, and a DEBUG call: the cost of a record the
// level rejects.
void BM_FilteredOut(benchmark::State& state) {
    configure("WARN", "WARN", false);
    zfw::Logger& logger = zfw::Logger::get("zcx.cxsh.relay.loop");
    for (auto _ : state) ZFW_LOG(logger, zfw::LVL_DEBUG, "chunk of %d bytes", 4095);
}
BENCHMARK(BM_FilteredOut);

void BM_WrittenToSink(benchmark::State& state) {
    NullSink sink;
    // The previous sink is restored at the end so nothing keeps pointing at this stack object once
    // it is gone.
    zfw::RecordSink* previous = zfw::Logger::setRecordSink(&sink);
    configure("INFO", "INFO", false);
    zfw::Logger& logger = zfw::Logger::get("zcx.cxsh.relay.loop");
    for (auto _ : state) ZFW_LOG(logger, zfw::LVL_WARN, "chunk of %d bytes from %s", 4095, "master");
    zfw::Logger::setRecordSink(previous);
}
BENCHMARK(BM_WrittenToSink);

void BM_BufferedOnly(benchmark::State& state) {
    // The root level ERROR rejects the DEBUG record while the enabled buffer at DEBUG keeps it, so
    // no sink is involved.
    configure("ERROR", "DEBUG", true);
    zfw::Logger& logger = zfw::Logger::get("zcx.cxsh.relay.loop");
    for (auto _ : state) ZFW_LOG(logger, zfw::LVL_DEBUG, "chunk of %d bytes from %s", 4095, "master");
}
BENCHMARK(BM_BufferedOnly);

}  // namespace

BENCHMARK_MAIN();
