#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::shell {

// Whether pages on this machine can only be drawn by a software rasteriser. The web engine's GPU
// path renders through a DRM render node (/dev/dri/renderD*, listed under /sys/class/drm); with
// no render node of a driver that renders, Mesa's GL is llvmpipe, and accelerated compositing
// then costs memory and time for nothing. Mesa's own LIBGL_ALWAYS_SOFTWARE forces software too.
//   drm_class: the sysfs folder of DRM devices; always_software: that variable's value, or empty.
bool only_software_gl(const std::filesystem::path& drm_class, std::string_view always_software);

// The same for this machine.
bool only_software_gl();

// Makes the views of `settings` draw directly, without the engine's accelerated compositing.
// View transitions are turned off with it: this engine runs a transition only in the compositor,
// and a view drawn directly stays blank after one. Pages then change at once, as they do when a
// person asks for reduced motion.
void draw_directly(WebKitSettings* settings);

// A variable of the environment that the engine's own processes (web pages, network) read when
// they start; they inherit this program's environment.
struct EngineVariable {
    std::string name;
    std::string value;
};

// The variables the engine's processes are started with on this machine, given the value each
// has in this program's environment (null when unset). Empty unless software_only: the engine
// has no setting of its own for these. A value the person running the program chose is kept.
//   current: the variable's present value by name, or null.
std::vector<EngineVariable> engine_environment(bool software_only,
                                               const std::function<const char*(const char* name)>& current);

// Gives the memory that this process's heaps hold free back to the system. A question's work
// (captures, pictures, requests) runs on worker threads, and glibc keeps what they free in their
// own arenas; called once an answer has been drawn, when that work is done. The web processes of
// the context given to load_engine_extension() do the same a second after the last such call,
// once the pages have drawn the answer: one trim for a burst of answers. Any thread.
void return_free_memory();

// The folder of the program's extension of the web engine: beside the program itself.
std::filesystem::path engine_extension_folder();

// Has the web processes of `context` load the program's extension from `folder`, and remembers
// `context` for return_free_memory(). Call before the context's first view. When the extension is
// not there, the pages run as before and keep the memory they free; the sentence says so.
std::expected<void, std::string> load_engine_extension(WebKitWebContext* context, const std::filesystem::path& folder);

// Asks every web process of `context` to give its free heap back now. Each that has the extension
// sends the context a message named web_extension::kTrimmed once it has.
void trim_engine_heaps(WebKitWebContext* context);

// Puts engine_environment() into this program's environment, for the engine's processes to
// inherit. Call once, first thing in main: the environment must not change while another thread
// may read it.
void prepare_engine_processes(bool software_only);

}  // namespace kavri::shell
