// The answer stream fed a long "done" line one byte at a time: the cost must grow linearly with
// the line's length (Complexity reports the fitted order; compare the per-byte times).
#include <benchmark/benchmark.h>

#include <string>

#include "learning/answer_stream.hpp"

namespace {

std::string done_line(std::size_t bytes) {
    std::string head = R"({"type":"done","result":{"found":true,"confidence":0.5,"note":"","rejected":[],)"
                       R"("model_size":[100,50],"timing":{"model_s":1,"total_s":2},"say":")";
    const std::string end = "\"}}\n";
    const std::size_t fill = bytes > head.size() + end.size() ? bytes - head.size() - end.size() : 0;
    return head + std::string(fill, 'x') + end;
}

void OneBytePieces(benchmark::State& state) {
    const std::string line = done_line(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        kavri::learning::AnswerStream stream({});
        for (std::size_t i = 0; i < line.size(); ++i) stream.feed(std::string_view(line).substr(i, 1));
        auto end = stream.finish();
        benchmark::DoNotOptimize(end);
        if (!end) state.SkipWithError("the line did not read");
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(OneBytePieces)->RangeMultiplier(2)->Range(1 << 20, 4 << 20)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
