/*
 * Builds one report line by appending padded columns, then the size and position in whole points.
 */
#include "app/target_report.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kavri::app {
namespace {

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx, so "é", two bytes, counts once.
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
    }
    return count;
}

void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    // Text at or over the width gets no padding and pushes later columns right.
    for (std::size_t n = characters(text); n < width; ++n) out += ' ';
}

std::string whole(double value) {
    // Halves round away from zero: 2.5 gives 3, where formatting alone would give 2.
    double rounded = std::round(value);
    if (rounded == 0.0) rounded = 0.0;  // no "-0"
    return fmt::format("{:.0f}", rounded);
}

}  // namespace

std::string format_target_line(const TargetLine& line) {
    std::string out;
    append_padded(out, fmt::format("{}{}", line.is_display ? "display" : "win", line.id), 8);
    out += ' ';
    append_padded(out, line.name, 22);
    out += ' ';
    append_padded(out, line.detail, 46);
    out += ' ';
    out += fmt::format("{}x{}pt @({},{})", whole(line.w), whole(line.h), whole(line.x), whole(line.y));
    if (line.primary) out += "  PRIMARY";
    out += '\n';
    return out;
}

}  // namespace kavri::app
