// The logging thread's cost of one record handed to the background writer against one written
// at once, and the writer's sustained records per second, both to a log file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "zfw/circular_buffer.h"
#include "zfw/log.h"
#include "zfw/log_file.h"
#include "zfw/properties.h"

namespace {

// Writes records as the file destination does (line header, write-back buffer, rotation); a
// sink, because the destination never appends to a file for root.
class FileSink : public zfw::RecordSink {
  public:
    FileSink() {
        char pattern[] = "/tmp/zfw-bench-XXXXXX";
        directory_ = mkdtemp(pattern) ? pattern : "/tmp";
        zfw::LogFileSettings settings;
        settings.path = directory_ + "/bench.log";
        settings.maxBytes = 64L * 1024 * 1024;
        settings.maxCount = 1;
        file_.reset(new zfw::LogFile(settings));
        file_->open();
    }
    ~FileSink() override {
        file_.reset();
        const std::string command = "rm -rf '" + directory_ + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    void write(int, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        file_->writeLine(zfw::lineHeader("") + text);
    }

  private:
    std::string directory_;
    std::mutex mutex_;
    std::unique_ptr<zfw::LogFile> file_;
};

// Queue size 0: no writer (records at once).
void setUp(long queueSize) {
    CProperties2* props = CProperties2::instance();
    props->setProperty("logger.queue.size", std::to_string(queueSize).c_str());
    CProperties2 levels;
    levels.setProperty("log", "INFO");
    zfw::Logger::reconfigure(levels);
    if (queueSize > 0) zfw::Logger::startThread();
}

constexpr int kBurst = 100;  // below half the default queue: no back-pressure pause

// Caller's cost per record: bursts of records, the writer catching up outside the timing.
void BM_CallerCostPerRecord(benchmark::State& state) {
    FileSink sink;
    zfw::RecordSink* previous = zfw::Logger::setRecordSink(&sink);
    setUp(state.range(0));
    zfw::Logger& logger = zfw::Logger::get("zcx.bench");
    long n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i)
            ZFW_LOG(logger, zfw::LVL_WARN, "record %ld of the benchmark", ++n);
        state.PauseTiming();
        zfw::Logger::flush();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.SetLabel(state.range(0) > 0 ? "through the queue" : "written at once");
    zfw::Logger::stopThread();
    zfw::Logger::setRecordSink(previous);
}
BENCHMARK(BM_CallerCostPerRecord)->Arg(0)->Arg(256);

// Records per second from the first record logged until the last is in the file's buffer.
void BM_SustainedRecordsPerSecond(benchmark::State& state) {
    FileSink sink;
    zfw::RecordSink* previous = zfw::Logger::setRecordSink(&sink);
    setUp(state.range(0));
    zfw::Logger& logger = zfw::Logger::get("zcx.bench");
    constexpr int kRecords = 20000;
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i)
            ZFW_LOG(logger, zfw::LVL_WARN, "record %d of the benchmark", i);
        zfw::Logger::flush();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetLabel(state.range(0) == 0 ? "written at once"
                                       : "queue of " + std::to_string(state.range(0)));
    zfw::Logger::stopThread();
    zfw::Logger::setRecordSink(previous);
}
BENCHMARK(BM_SustainedRecordsPerSecond)
    ->Arg(0)
    ->Arg(256)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
