// Reading a ~3 MB GroundRes-shaped reply straight from its text, against nlohmann::json::parse
// of the same bytes (which only builds a value). Reported as counters, never asserted.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "learning/records.hpp"

namespace {

using kavri::wire::Json;

// A reply with long texts, many boxes and follow-ups, a proposed action and unknown members.
const std::string& reply() {
    // Built on the first call and kept, so the benchmarks all read the same bytes. Each one calls
    // this before its loop, which leaves the building out of the timings.
    static const std::string text = [] {
        Json g = {{"found", true}, {"confidence", 0.8125}, {"note", "grounded on the toolbar"},
                  {"model_size", {1280, 720}}, {"timing", {{"model_s", 1.42}, {"total_s", 2.07}}},
                  {"cue", {{"instruction", "Click Save"}, {"why", "to keep the file"}, {"expected", "a dialog"}}},
                  {"action", {{"kind", "click"}, {"target", {10.5, 20.25, 30, 40}}, {"label", "Save"}}}};
        // Whole sentences are added until the text reaches 20,000 bytes, so it ends slightly past
        // that. The quotes around Save are written escaped, which gives the readers escapes to
        // undo in a long string.
        std::string say;
        while (say.size() < 20000) say += "The control you want is the second button from the left, \"Save\". ";
        g["say"] = say;
        std::size_t also_bytes = 0;
        Json also = Json::array(), actions = Json::array(), rejected = Json::array(), debug = Json::array();
        // Only the written size of the `also` entries ends the loop, but every pass adds one entry
        // to each of the four arrays. They end up equally long, and the reply comes out several
        // times larger than the 820,000 bytes counted.
        for (int i = 0; also_bytes < 820'000; ++i) {
            // The degree sign puts a character outside ASCII in each label, and the boxes mix
            // whole and fractional numbers: i = 2 gives 2.5, 4, 43.25 and 121.
            also.push_back({{"label", "Candidate control n\u00b0" + std::to_string(i)},
                            {"box", {i * 1.25, i * 0.5 + 3, i * 1.25 + 40.75, i * 0.5 + 120}}});
            actions.push_back({{"label", "Ask about " + std::to_string(i)}, {"query", "What does item " + std::to_string(i) + " do?"}});
            rejected.push_back({{"rule", "overlap"}, {"reason", "box " + std::to_string(i) + " overlaps the title bar by 12 px"}});
            also_bytes += also.back().dump().size();
            // Dividing by 7 gives long fractions unless i is a multiple of 7, so the skipped part
            // is also costly in digits.
            debug.push_back({{"id", i}, {"score", i / 7.0}, {"tags", {"a", "b", "c"}}, {"ok", i % 2 == 0}});
        }
        g["also"] = also;
        g["actions"] = actions;
        g["rejected"] = rejected;
        g["debug"] = debug;  // not a field: skipped
        return g.dump();
    }();
    return text;
}

void BM_ReadGroundResFromText(benchmark::State& state) {
    const std::string& body = reply();
    for (auto _ : state) {
        auto g = kavri::wire::read_text<kavri::learning::GroundRes>(body);
        benchmark::DoNotOptimize(g);
        // A refused text could return early and look fast, so a failure marks the run as an error.
        if (!g) state.SkipWithError(g.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadGroundResFromText)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& body = reply();
    for (auto _ : state) {
        // Malformed text would throw here, so there is no result to check. The value is also freed
        // within the iteration, and that time counts.
        Json j = Json::parse(body);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Builds a general value as nlohmann does, which sets parser against parser; the gap to
// BM_ReadGroundResFromText shows what reading straight into the record changes.
void BM_OurParseValue(benchmark::State& state) {
    const std::string& body = reply();
    for (auto _ : state) {
        auto j = kavri::wire::parse_value(body);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_OurParseValue)->Unit(benchmark::kMillisecond);

// Both on the same bytes in each iteration; the counter `nlohmann_over_ours` above 1 means our
// reader is faster.
void BM_ReaderVsNlohmann(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::string& body = reply();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Taking both readings in one iteration lets a slow spell of the machine fall on both
        // sides. `g` and `j` are freed at the end of the body, after `t2`, so these counters leave
        // out the freeing that the separate benchmarks include.
        const auto t0 = clock::now();
        auto g = kavri::wire::read_text<kavri::learning::GroundRes>(body);
        benchmark::DoNotOptimize(g);
        const auto t1 = clock::now();
        Json j = Json::parse(body);
        benchmark::DoNotOptimize(j);
        const auto t2 = clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["reply_mb"] = static_cast<double>(body.size()) / 1e6;
    // The sums are in seconds over the whole run; kAvgIterations divides by the iteration count,
    // so 0.5 s over 20 iterations reports 25 ms.
    state.counters["ours_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["nlohmann_ms"] = benchmark::Counter(theirs * 1e3, benchmark::Counter::kAvgIterations);
    // Both sums cover the same iterations, so their ratio needs no averaging: 0.6 s against 0.4 s
    // gives 1.5. A zero sum reports 0 instead of dividing by it.
    state.counters["nlohmann_over_ours"] = ours > 0 ? theirs / ours : 0;
}
BENCHMARK(BM_ReaderVsNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
