#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace kavri::platform {

// One display as the system lists it. Coordinates are physical pixels with the primary
// display's top-left corner at (0, 0). Each fact is read on its own and may fail alone.
struct Display {
    std::uint32_t id = 0;  // never 0: 0 names "the primary display" in a Target
    Result<std::int32_t> x{0};
    Result<std::int32_t> y{0};
    Result<std::uint32_t> width{0};
    Result<std::uint32_t> height{0};
    Result<bool> primary{false};
    Result<std::string> friendly_name;
    Result<std::string> device_name;
    // Where the primary display's top-left corner lay in the system's own coordinates when
    // this was listed, where the system has coordinates of its own: a grab of the display
    // turns x and y back into them without asking for the layout again.
    std::optional<std::pair<std::int32_t, std::int32_t>> listed_origin;
};

class Screens {
public:
    virtual ~Screens() = default;
    // In the system's enumeration order.
    virtual Result<std::vector<Display>> displays() = 0;
};

}  // namespace kavri::platform
