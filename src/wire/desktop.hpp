#pragma once
// Results about the desktop: the capture permission and the lists of capture targets and of
// recordable sources.
#include <cstdint>
#include <string>
#include <tuple>

#include "wire/codec.hpp"
#include "wire/geometry.hpp"
#include "wire/target.hpp"

namespace kavri::wire {

struct CapturePermission {
    bool granted = false;
    bool asked = false;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("granted", &CapturePermission::granted),
                          required("asked", &CapturePermission::asked)};
    }
};

// One item of the `targets` result.
struct TargetInfo {
    Target target;
    std::string name;
    std::string detail;
    Bounds bounds;
    bool primary = false;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("target", &TargetInfo::target), required("name", &TargetInfo::name),
                          required("detail", &TargetInfo::detail), required("bounds", &TargetInfo::bounds),
                          required("primary", &TargetInfo::primary)};
    }
    friend bool operator==(const TargetInfo&, const TargetInfo&) = default;
};

// One item of the `recording_sources` result.
struct SourceInfo {
    std::string id;    // "display:{n}" or "window:{n}"
    std::string kind;  // "display" or "window"
    std::string name;
    std::string detail;
    Bounds bounds;
    std::uint32_t display = 1;  // counted from 1
    bool primary = false;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("id", &SourceInfo::id),         required("kind", &SourceInfo::kind),
                          required("name", &SourceInfo::name),     required("detail", &SourceInfo::detail),
                          required("bounds", &SourceInfo::bounds), required("display", &SourceInfo::display),
                          required("primary", &SourceInfo::primary)};
    }
    friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

}  // namespace kavri::wire
