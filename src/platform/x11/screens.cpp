#include "platform/x11/screens.hpp"

#include <X11/extensions/Xrandr.h>

#include "platform/x11/kept_connection.hpp"

namespace kavri::platform::x11 {

Result<std::vector<Display>> X11Screens::displays() {
    auto connection = kept_connection();
    if (!connection) return failure(connection.error());
    // The layout as last listed while the server has told of no change since (the lease has
    // just read every event it sent): a capture then asks the server only for the pixels.
    if (const auto& kept = connection->listed_displays()) return *kept;
    ::Display* dpy = connection->display();

    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, connection->root(), True, &count);
    std::vector<Display> result;
    if (!monitors || count <= 0) {
        if (monitors) XRRFreeMonitors(monitors);
        // Without RandR monitors the whole screen is one display.
        Display whole;
        whole.id = 1;
        whole.width = static_cast<std::uint32_t>(DisplayWidth(dpy, connection->screen()));
        whole.height = static_cast<std::uint32_t>(DisplayHeight(dpy, connection->screen()));
        whole.primary = true;
        whole.friendly_name = failure("the display reports no model name");
        whole.device_name = std::string(DisplayString(dpy));
        result.push_back(std::move(whole));
        if (monitors) connection->keep_displays(result);  // a failed request is asked again
        return result;
    }

    int primary_index = 0;  // Xvfb reports no primary monitor; the first one then stands in for it.
    for (int i = 0; i < count; ++i) {
        if (monitors[i].primary) {
            primary_index = i;
            break;
        }
    }
    const int origin_x = monitors[primary_index].x;
    const int origin_y = monitors[primary_index].y;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        Display display;
        display.id = static_cast<std::uint32_t>(monitor.name);
        display.x = monitor.x - origin_x;
        display.y = monitor.y - origin_y;
        display.width = static_cast<std::uint32_t>(monitor.width);
        display.height = static_cast<std::uint32_t>(monitor.height);
        display.primary = i == primary_index;
        display.listed_origin = std::pair{origin_x, origin_y};
        display.friendly_name = failure("the display reports no model name");
        if (auto name = connection->connection().atom_name(monitor.name)) {
            display.device_name = std::move(*name);
        } else {
            display.device_name = failure("the display has no device name");
        }
        if (display.id == 0) display.id = static_cast<std::uint32_t>(i + 1);
        result.push_back(std::move(display));
    }
    XRRFreeMonitors(monitors);
    connection->keep_displays(result);
    return result;
}

}  // namespace kavri::platform::x11
