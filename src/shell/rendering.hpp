#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace kavri::shell {

// Whether pages on this machine can only be drawn by a software rasteriser. The web engine's GPU
// path renders through a DRM render node (/dev/dri/renderD*, listed under /sys/class/drm); with
// no render node of a driver that renders, Mesa's GL is llvmpipe, and accelerated compositing
// then costs memory and time for nothing. Mesa's own LIBGL_ALWAYS_SOFTWARE forces software too.
//   drm_class: the sysfs folder of DRM devices; always_software: that variable's value, or empty.
bool only_software_gl(const std::filesystem::path& drm_class, std::string_view always_software);

// The same for this machine.
bool only_software_gl();

// Where pages can only be drawn by a software rasteriser, the web engine paints them on the
// processor: its GPU painting would first compile every new kind of drawing (a shadow, a
// gradient, a mask, text) into a shader through the rasteriser's compiler, which costs a
// window hundreds of milliseconds each time it shows something new, such as the bar's first
// open. Compositing is kept. A choice already made in the environment stands. Call it before
// any thread starts: it sets the engine's variable in this process's environment, which the
// web process inherits.
void paint_on_processor_where_gl_is_software();

// Makes the views of `settings` draw directly, without the engine's accelerated compositing.
// View transitions are turned off with it: this engine runs a transition only in the compositor,
// and a view drawn directly stays blank after one. Pages then change at once, as they do when a
// person asks for reduced motion.
void draw_directly(WebKitSettings* settings);

}  // namespace kavri::shell
