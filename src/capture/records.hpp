#pragma once
// The shared records this module reads and fills.
#include <cstdint>
#include <string>

#include "wire/desktop.hpp"
#include "wire/frame.hpp"
#include "wire/geometry.hpp"
#include "wire/plan.hpp"
#include "wire/screen_rect.hpp"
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
using wire::TargetWindow;

using wire::SourceInfo;
using wire::TargetInfo;

}  // namespace kavri::capture
