// Cost of the masking work the relay does per chunk: the prompt test after every output chunk and
// the output masking of standard-output chunks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "masking.h"
#include "session_state.h"

namespace {

// Repeats one listing line and cuts the text to exactly n bytes, so a chunk can end mid-line: n =
// 1 yields just "d", and n = 64 holds only part of the first line.
std::string OutputText(size_t n) {
    static const std::string line = "drwxr-xr-x  2 alice users 4096 Dec 12 14:21 card-1234-5678 token=ab12\r\n";
    std::string text;
    while (text.size() < n) text += line;
    text.resize(n);
    return text;
}

void BM_TrackOutputForPrompt(benchmark::State& state) {
    gSession.props = nullptr;
    SetUpPromptPatterns();
    std::string chunk = OutputText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TrackOutputForPrompt(chunk.data(), chunk.size());
        benchmark::DoNotOptimize(gSession.promptDetected);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    // Releases the patterns set up above, so the next benchmark starts without them.
    ReleasePromptPatterns();
}
BENCHMARK(BM_TrackOutputForPrompt)->Arg(1)->Arg(64)->Arg(4095);

void BM_MaskOutputData(benchmark::State& state) {
    std::vector<std::string> regexes = {"token=[^ \r\n]+", "acct [0-9]+"};
    std::vector<std::string> patterns = {"nnnn-nnnn"};
    // The regex count is range(1) capped at 2, and the digit pattern is added only when range(1)
    // exceeds 2; Args({4095, 3}) therefore keeps both regexes and adds the pattern.
    regexes.resize(static_cast<size_t>(state.range(1)) < regexes.size() ? static_cast<size_t>(state.range(1))
                                                                         : regexes.size());
    SetOutputMasking(regexes, state.range(1) > 2 ? patterns : std::vector<std::string>{});
    const std::string original = OutputText(static_cast<size_t>(state.range(0)));
    std::string chunk = original;
    for (auto _ : state) {
        // MaskOutputData rewrites the chunk in place, so each iteration restores the original,
        // untimed; otherwise later iterations would mask text that is already masked.
        state.PauseTiming();
        chunk = original;
        state.ResumeTiming();
        MaskOutputData(&chunk[0], chunk.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    // Clears the masking setup so it does not carry into other benchmarks.
    SetOutputMasking({}, {});
}
BENCHMARK(BM_MaskOutputData)->Args({64, 1})->Args({4095, 1})->Args({4095, 3});

}  // namespace

BENCHMARK_MAIN();
