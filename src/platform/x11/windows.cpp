/*
 * Lists top-level windows and answers questions about single ones through the kept connection. The
 * list and the pid, frame and minimised queries rest on the batched window survey, while names,
 * titles, traits and the foreground window are read with individual Xlib calls. Stacking order
 * comes from the window manager's list or, without one, from a walk over the root's children. A
 * window may close between any two calls, so a missing property is not taken as proof that it is
 * gone: the survey's exists flag, a failed attributes request or sync_error() decides that.
 */
#include "platform/x11/windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>

#include "platform/x11/connection.hpp"
#include "platform/x11/kept_connection.hpp"
#include "platform/x11/window_survey.hpp"

namespace kavri::platform::x11 {
namespace {

constexpr std::string_view gone = "the window has closed";

// A window without the property counts as not having the atom.
bool has_atom(const Connection& c, ::Window w, const char* property, const char* value) {
    auto atoms = c.cardinals(w, property, XA_ATOM);
    if (!atoms) return false;
    Atom wanted = c.atom(value);
    return std::ranges::find(*atoms, wanted) != atoms->end();
}

// The window's types, read once: every question about them is answered from one reply.
struct WindowTypes {
    std::vector<unsigned long> atoms;
    bool any_of(const Connection& c, std::initializer_list<const char*> names) const {
        // One match is enough, since a window may list several types in order of preference.
        return std::ranges::any_of(names, [&](const char* name) {
            return std::ranges::find(atoms, c.atom(name)) != atoms.end();
        });
    }
};

// A window that names no type gets an empty list, so any_of() is false for every name.
WindowTypes types_of(const Connection& c, ::Window w) {
    auto atoms = c.cardinals(w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    return {atoms ? std::move(*atoms) : std::vector<unsigned long>{}};
}

// Shared by list_windows(), which drops such a window only when it has no title, and traits_of(),
// which reports it as a tool.
constexpr std::initializer_list<const char*> kToolTypes = {
    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_TOOLBAR",    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION"};

// No window manager: the root's mapped, managed-looking children, front first.
std::vector<WindowHandle> children_front_first(Connection& c) {
    std::vector<WindowHandle> result;
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(c.display(), c.root(), &root_return, &parent, &children, &count)) {
        // XQueryTree lists children from bottom to top, so the walk runs backwards. The test comes
        // before the decrement: with count 3 the indices are 2, 1, 0, and with count 0 the
        // unsigned index never wraps.
        for (unsigned int i = count; i-- > 0;) {
            XWindowAttributes attributes;
            // A child may have closed since the tree was read; it is passed over and the walk goes
            // on.
            if (!XGetWindowAttributes(c.display(), children[i], &attributes)) continue;
            // Override-redirect windows, such as menus and tooltips, bypass window management, and
            // InputOnly windows have no pixels to show.
            if (attributes.override_redirect || attributes.c_class == InputOnly) continue;
            if (attributes.map_state != IsViewable && !has_atom(c, children[i], "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"))
                continue;
            result.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    // Reads out errors left by children that closed during the walk; they are expected here, so
    // the result is ignored.
    c.sync_error();
    return result;
}

// The window manager's stacking list, or without one the root's children, front first.
std::vector<::Window> front_first(Connection& c, const RootFacts& root) {
    // A published but empty list is used as it is; only an absent one leads to the walk over the
    // children.
    if (root.stacking) return *root.stacking;
    std::vector<::Window> stack;
    for (WindowHandle handle : children_front_first(c)) stack.push_back(static_cast<::Window>(handle));
    return stack;
}

// front() is valid even for a closed window, because the survey returns an entry for each window
// asked about; callers must check exists or get no frame. The handle is copied into a local since
// the span needs an object to point at.
SurveyedWindow survey_one(const Connection& c, WindowHandle window) {
    const auto w = static_cast<::Window>(window);
    return survey_windows(c, std::span(&w, 1)).front();
}

// The same rule as the survey's minimised flag, but with its own requests, for traits_of(), which
// makes no survey.
bool is_minimised(const Connection& c, ::Window w) {
    if (has_atom(c, w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN")) return true;
    auto state = c.cardinals(w, "WM_STATE", c.atom("WM_STATE"));
    return state && !state->empty() && (*state)[0] == IconicState;
}

// An untitled window and a closed one both give an empty string, so the caller has to find out
// which it was.
std::string read_title(const Connection& c, ::Window w) {
    if (auto name = c.text_property(w, "_NET_WM_NAME")) return *name;
    if (auto name = c.text_property(w, "WM_NAME")) return *name;
    return {};
}

// The server's own answer for the client that created the window: it knows the process of
// every local client, also of one that names no process on its windows.
std::optional<std::uint32_t> client_pid(const Connection& c, ::Window w) {
    int event = 0, error = 0, major = 0, minor = 0;
    // Asking for client ids needs version 1.2 of the X-Resource extension: 1.1 is turned down, 1.2
    // and 2.0 pass.
    if (!XResQueryExtension(c.display(), &event, &error) || !XResQueryVersion(c.display(), &major, &minor) ||
        major < 1 || (major == 1 && minor < 2))
        return std::nullopt;
    // Any resource of a client identifies that client, so the window's own id is enough.
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::optional<std::uint32_t> pid;
    if (XResQueryClientIds(c.display(), 1, &spec, &count, &ids) == Success) {
        for (long i = 0; i < count && !pid; ++i) {
            if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
            // A process id that is not positive is no answer; the loop goes on to the next entry
            // and stops at the first usable one.
            if (const pid_t found = XResGetClientPid(&ids[i]); found > 0) pid = static_cast<std::uint32_t>(found);
        }
    }
    if (ids != nullptr) XResClientIdsDestroy(count, ids);
    return pid;
}

// The window's own word, as surveyed, then the server's.
std::optional<std::uint32_t> pid_of(const Connection& c, const SurveyedWindow& s, WindowHandle window) {
    return s.pid ? s.pid : client_pid(c, static_cast<::Window>(window));
}

// The window's own word first, then the server's.
std::optional<std::uint32_t> read_pid(Connection& c, ::Window w) {
    if (auto pid = c.cardinals(w, "_NET_WM_PID", XA_CARDINAL); pid && !pid->empty())
        return static_cast<std::uint32_t>((*pid)[0]);
    return client_pid(c, w);
}

// The error code keeps read_symlink from throwing when the process has ended or its link may not
// be read; both give nothing.
std::optional<std::string> exe_of(std::uint32_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
    if (error) return std::nullopt;
    return path.string();
}

// Under a window manager, a top-level it does not manage is its own (a frame, or the window it
// keeps the focus on while no application has it), never an application's.
bool unmanaged(const Connection& c, ::Window w) {
    // Without a published client list this is false for every window; otherwise each one would
    // count as part of the shell when no window manager runs.
    auto clients = c.cardinals(c.root(), "_NET_CLIENT_LIST", XA_WINDOW);
    return clients && std::ranges::find(*clients, w) == clients->end();
}

WindowTraits traits_of(Connection& c, ::Window w) {
    WindowTraits t;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(c.display(), w, &attributes)) {
        c.sync_error();
        return t;
    }
    // A minimised window may be unmapped, yet it counts as visible, just as list_windows() keeps
    // it.
    t.visible = attributes.map_state == IsViewable || is_minimised(c, w);
    auto desktop = c.cardinals(w, "_NET_WM_DESKTOP", XA_CARDINAL);
    auto current = c.cardinals(c.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    // 0xFFFFFFFF means the window is on all desktops. With desktop 0 current, a window on desktop
    // 2 is cloaked, while one on 0 or on 0xFFFFFFFF is not; if either property is missing, nothing
    // is cloaked.
    t.cloaked = desktop && !desktop->empty() && current && !current->empty() && (*desktop)[0] != 0xFFFFFFFFul &&
                (*desktop)[0] != (*current)[0];
    const WindowTypes types = types_of(c, w);
    t.shell = types.any_of(c, {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK"}) || unmanaged(c, w);
    t.tool = types.any_of(c, kToolTypes);
    int shape_event = 0, shape_error = 0;
    if (XShapeQueryExtension(c.display(), &shape_event, &shape_error)) {
        int count = 0, ordering = 0;
        // An empty input shape lets clicks pass to whatever lies below. A window that never set
        // one reports its whole area as a rectangle, so its count is not 0. Only the count
        // matters, and the rectangles are freed at once.
        XRectangle* rects = XShapeGetRectangles(c.display(), w, ShapeInput, &count, &ordering);
        if (rects) XFree(rects);
        t.click_through = count == 0;
    }
    c.sync_error();
    return t;
}

}  // namespace

X11Windows::X11Windows(std::optional<std::uint32_t> own_pid)
    : own_pid_(own_pid.value_or(static_cast<std::uint32_t>(::getpid()))) {}

// The raw order, front first, without the filters that list_windows() applies.
Result<std::vector<WindowHandle>> X11Windows::stack() {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    const std::vector<::Window> stack = front_first(*c, survey_root(*c));
    return std::vector<WindowHandle>(stack.begin(), stack.end());
}

// Works from one reading of the root and one survey, so the tests in the loop need no further
// requests. surveyed[i] describes stack[i], which is why both are walked by index and neither may
// be filtered beforehand.
Result<std::vector<WindowHandle>> X11Windows::list_windows() {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    const RootFacts root = survey_root(*c);
    const std::vector<::Window> stack = front_first(*c, root);
    const std::vector<SurveyedWindow> surveyed = survey_windows(*c, stack);
    const Origin origin = c->origin();
    const Atom desktop_type = c->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    std::vector<Atom> tool_types;
    for (const char* name : kToolTypes) tool_types.push_back(c->atom(name));
    std::vector<WindowHandle> result;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const SurveyedWindow& s = surveyed[i];
        // Drops windows that closed after the stack was read, those neither mapped nor minimised,
        // and the desktop background.
        if (!s.exists || (!s.viewable && !s.minimised) || s.has_type(desktop_type)) continue;
        // The same desktop rule as for cloaked in traits_of(): a window that names no desktop, or
        // names all of them, stays in the list.
        if (s.desktop && root.current_desktop && *s.desktop != 0xFFFFFFFFu && *s.desktop != *root.current_desktop)
            continue;
        const auto frame = s.frame(origin);
        // The size tested includes the decorations.
        if (!frame || frame->width == 0 || frame->height == 0) continue;
        const bool tool = std::ranges::any_of(tool_types, [&](Atom type) { return s.has_type(type); });
        // A titled tool window, such as a palette, stays; an untitled menu or tooltip goes.
        if (tool && !s.titled) continue;
        result.push_back(stack[i]);
    }
    return result;
}

std::optional<WindowHandle> X11Windows::foreground() {
    auto c = kept_connection();
    if (!c) return std::nullopt;
    auto active = c->cardinals(c->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A value of 0 means the window manager reports no active window; the input focus is then
    // asked instead.
    if (active && !active->empty() && (*active)[0] != 0) return (*active)[0];
    // Without EWMH, the focus window's top-level ancestor.
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->display(), &focus, &revert);
    // None and PointerRoot are special values, not windows, and the root has no top-level ancestor
    // to climb to.
    if (focus == None || focus == PointerRoot || focus == c->root()) return std::nullopt;
    // The focus often lies on an inner child. With focus 30 inside 20 inside the root, the first
    // round moves to 20 and the second finds the root as its parent and returns 20. The limit of
    // 64 ends the climb even if the tree changes under it.
    for (int depth = 0; depth < 64; ++depth) {
        ::Window root_return = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(c->display(), focus, &root_return, &parent, &children, &count)) break;
        // Only the parent is needed, but Xlib allocates the child list on each call.
        if (children) XFree(children);
        if (parent == c->root()) return focus;
        focus = parent;
    }
    c->sync_error();
    return std::nullopt;
}

Result<std::uint32_t> X11Windows::pid(WindowHandle window) {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    const SurveyedWindow s = survey_one(*c, window);
    // Checked before the process id, so that a closed window is not reported as one that fails to
    // name its process.
    if (!s.exists) return failure(std::string(gone));
    if (auto pid = pid_of(*c, s, window)) return *pid;
    return failure("the window does not name its process");
}

Result<WindowFrame> X11Windows::frame(WindowHandle window) {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    const auto frame = survey_one(*c, window).frame(c->origin());
    if (!frame) return failure(std::string(gone));
    return *frame;
}

Result<bool> X11Windows::minimised(WindowHandle window) {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    const SurveyedWindow s = survey_one(*c, window);
    if (!s.exists) return failure(std::string(gone));
    return s.minimised;
}

// Process, frame and minimised flag come from one survey, so they describe nearly the same moment;
// only a window without _NET_WM_PID costs further requests.
Result<WindowState> X11Windows::state(WindowHandle window) {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    const SurveyedWindow s = survey_one(*c, window);
    if (!s.exists) return failure(std::string(gone));
    const auto pid = pid_of(*c, s, window);
    if (!pid) return failure("the window does not name its process");
    const auto frame = s.frame(c->origin());
    // Still possible after the exists check: the window can close after its attributes were
    // answered but before its geometry was.
    if (!frame) return failure(std::string(gone));
    return WindowState{*pid, *frame, s.minimised};
}

// Tries the class name, then the instance name, then the file name of the executable, so
// /usr/bin/editor gives "editor". The first that is not empty wins.
Result<std::string> X11Windows::app_name(WindowHandle window) {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    XClassHint hint{};
    if (XGetClassHint(c->display(), static_cast<::Window>(window), &hint)) {
        // Copied into a string first, because both hint fields are freed right after.
        std::string name = hint.res_class && *hint.res_class ? hint.res_class : (hint.res_name ? hint.res_name : "");
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (!name.empty()) return name;
    }
    if (auto pid = read_pid(*c, static_cast<::Window>(window))) {
        if (auto exe = exe_of(*pid)) return std::filesystem::path(*exe).filename().string();
    }
    // Asked only once every source has failed, to tell a closed window from one that names
    // nothing.
    if (c->sync_error()) return failure(std::string(gone));
    return failure("the window does not name its application");
}

Result<std::string> X11Windows::title(WindowHandle window) {
    auto c = kept_connection();
    if (!c) return failure(c.error());
    std::string title = read_title(*c, static_cast<::Window>(window));
    // Existence is checked after the title is read, which also catches a window that closed during
    // the reading. A living window without a title succeeds with an empty string.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(c->display(), static_cast<::Window>(window), &attributes)) {
        c->sync_error();
        return failure(std::string(gone));
    }
    return title;
}

// pid() takes the connection itself and its failure text is passed on unchanged, so a closed
// window and one without a known process stay distinct here.
Result<std::string> X11Windows::exe_path(WindowHandle window) {
    auto pid = this->pid(window);
    if (!pid) return failure(pid.error());
    auto exe = exe_of(*pid);
    if (!exe) return failure(fmt::format("cannot read the executable of process {}", *pid));
    return *exe;
}

// There is no way to report failure here: without a connection, as for a closed window, the caller
// gets default traits.
WindowTraits X11Windows::traits(WindowHandle window) {
    auto c = kept_connection();
    if (!c) return {};
    return traits_of(*c, static_cast<::Window>(window));
}

}  // namespace kavri::platform::x11
