// libFuzzer target for the wire text reader (built and run by scripts/fuzz, with clang).
// Any input: no crash, no sanitizer report, and the readers keep their promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "learning/records.hpp"
#include "wire/plan.hpp"
#include "wire/target.hpp"

using namespace kavri;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = wire::parse_value(text);
    auto ground = wire::read_text<learning::GroundRes>(text);
    auto teach = wire::read_text<learning::TeachRes>(text);
    auto checked = wire::read_text<learning::Checked>(text);
    auto plan = wire::read_text<wire::Plan>(text);
    // A record is only ever read from valid JSON.
    check(parsed || (!ground && !teach && !checked && !plan));
    if (!parsed) return 0;
    // What was parsed writes out as JSON that parses back to the same value.
    auto again = wire::parse_value(wire::to_text(*parsed));
    check(again && *again == *parsed);
    auto from_value = wire::read_value<learning::GroundRes>(*parsed);
    // A text the value reader refuses is refused from text too (the text reader is stricter).
    check(from_value || !ground);
    if (ground && from_value) check(wire::to_text(*ground) == wire::to_text(*from_value));
    (void)wire::read_value<wire::Target>(*parsed);
    (void)wire::read_value<wire::Plan>(*parsed);
    (void)wire::read_value<std::vector<wire::Turn>>(*parsed);
    return 0;
}
