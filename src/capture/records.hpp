#pragma once
// The shared records this module reads and fills.
#include <cstdint>
#include <string>

#include "wire/frame.hpp"
#include "wire/geometry.hpp"
#include "wire/plan.hpp"
#include "wire/target.hpp"

namespace kavri::capture {

using wire::Act;
using wire::Bounds;
using wire::Box;
using wire::Frame;
using wire::Plan;
using wire::Point;
using wire::Target;
using wire::TargetKind;

// One capture scope offered to the bar.
struct TargetInfo {
    Target target;
    std::string name;
    std::string detail;
    Bounds bounds;
    bool primary = false;
};

// One source offered to the recording studio.
struct SourceInfo {
    std::string id;
    std::string kind;  // "display" or "window"
    std::string name;
    std::string detail;
    Bounds bounds;
    std::uint32_t display = 1;
    bool primary = false;
};

}  // namespace kavri::capture
