/*
 * Holds one Xlib display connection and turns X's asynchronous errors into text that callers can
 * pick up. A process-wide handler files errors under their display in a map behind a mutex, and
 * sync_error and received_error take them out again. Properties, atom names and the desktop's
 * origin are read through the same display, which the object closes unless it was moved from or
 * released.
 */
#include "platform/x11/connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace kavri::platform::x11 {
namespace {

// Guards the map below, since the handler runs on whichever thread is reading from its display.
std::mutex errors_mutex;
std::map<::Display*, std::string>& pending_errors() {
    static std::map<::Display*, std::string> errors;
    return errors;
}

// Xlib's default handler would end the process; this one records the error and lets the program go
// on. Xlib ignores the returned value.
int trap_error(::Display* display, XErrorEvent* event) {
    note_x_error(display, *event);
    return 0;
}

// Runs before the first display is opened here, because XInitThreads has to come ahead of other
// Xlib calls.
void install_error_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(trap_error);
    });
}

}  // namespace

void note_x_error(::Display* display, const XErrorEvent& event) {
    char text[256] = {};
    XGetErrorText(display, event.error_code, text, sizeof text);
    std::lock_guard lock(errors_mutex);
    // An error already waiting is kept and later ones are dropped until it is taken: the first is
    // usually the cause of the rest.
    pending_errors().try_emplace(display, fmt::format("X error: {} (request {})", text, event.request_code));
}

Result<Connection> Connection::open() {
    install_error_handler_once();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        return failure(fmt::format("cannot open the X display {}", name ? name : "(DISPLAY is not set)"));
    }
    return Connection(display);
}

Connection::Connection(::Display* display)
    : display_(display), root_(DefaultRootWindow(display)), screen_(DefaultScreen(display)) {}

// The source's display becomes null so that its destructor closes nothing. A waiting error is
// filed under the display pointer and so follows the move.
Connection::Connection(Connection&& other) noexcept
    : display_(other.display_), root_(other.root_), screen_(other.screen_), atom_names_(std::move(other.atom_names_)) {
    other.display_ = nullptr;
}

Connection::~Connection() {
    if (!display_) return;
    // Closed before the lock is taken: closing can still deliver errors, and the handler locks the
    // same mutex. Erasing afterwards removes those too.
    XCloseDisplay(display_);
    std::lock_guard lock(errors_mutex);
    pending_errors().erase(display_);
}

// Gives the display up without closing it; the destructor then does nothing.
void Connection::release() {
    if (!display_) return;
    std::lock_guard lock(errors_mutex);
    pending_errors().erase(display_);
    display_ = nullptr;
}

Atom Connection::atom(const char* name) const { return XInternAtom(display_, name, False); }

// Names are kept once read, as an atom's name does not change while the server runs. A failed
// lookup is not kept and is asked again.
std::optional<std::string> Connection::atom_name(Atom atom) {
    if (auto known = atom_names_.find(atom); known != atom_names_.end()) return known->second;
    char* name = XGetAtomName(display_, atom);
    if (!name) return std::nullopt;
    std::string text(name);
    XFree(name);
    atom_names_.emplace(atom, text);
    return text;
}

std::optional<std::string> Connection::sync_error() {
    // Waits until the server has handled the requests sent so far, so their errors have arrived.
    XSync(display_, False);
    return received_error();
}

// Takes the error out, so a second call gives none until another arrives. It does not wait for
// requests still under way.
std::optional<std::string> Connection::received_error() {
    std::lock_guard lock(errors_mutex);
    auto found = pending_errors().find(display_);
    if (found == pending_errors().end()) return std::nullopt;
    std::string text = std::move(found->second);
    pending_errors().erase(found);
    return text;
}

void Connection::drop_error() {
    std::lock_guard lock(errors_mutex);
    pending_errors().erase(display_);
}

std::optional<std::vector<unsigned long>> Connection::cardinals(::Window window, const char* property,
                                                                Atom type) const {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, type, &actual_type,
                                    &format, &count, &after, &data);
    // A missing property comes back with type None and ends here, while an empty one of the right
    // type gives an empty vector.
    if (status != Success || actual_type != type || format != 32) {
        if (data) XFree(data);
        return std::nullopt;
    }
    // Format-32 properties come back as an array of long, whatever the server's word size.
    auto* values = reinterpret_cast<unsigned long*>(data);
    std::vector<unsigned long> result(values, values + count);
    XFree(data);
    return result;
}

std::optional<std::string> Connection::text_property(::Window window, const char* property) const {
    Atom utf8 = atom("UTF8_STRING");
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, AnyPropertyType,
                                    &actual_type, &format, &count, &after, &data);
    if (status != Success || actual_type == None || format != 8) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::string text;
    if (actual_type == utf8 || actual_type == XA_STRING) {
        text.assign(reinterpret_cast<const char*>(data), count);
        if (actual_type == XA_STRING) {
            // Latin-1 to UTF-8.
            std::string converted;
            for (unsigned char c : text) {
                if (c < 0x80) {
                    converted += static_cast<char>(c);
                } else {
                    // Two bytes for 0x80 and above: 0xE9 becomes 0xC3 0xA9.
                    converted += static_cast<char>(0xC0 | (c >> 6));
                    converted += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            text = std::move(converted);
        }
    } else {
        XTextProperty prop{data, actual_type, format, count};
        char** list = nullptr;
        int n = 0;
        // Other encodings are left to Xlib. A positive result counts characters it could not
        // convert and is accepted; on a negative one the text stays empty, which is still not
        // none.
        if (Xutf8TextPropertyToTextList(display_, &prop, &list, &n) >= Success && n > 0 && list) {
            text = list[0];
        }
        if (list) XFreeStringList(list);
    }
    XFree(data);
    return text;
}

Origin Connection::origin() {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
    Origin result;
    if (monitors && count > 0) {
        // Xvfb reports no primary monitor; the first one then stands in for it.
        const XRRMonitorInfo* chosen = &monitors[0];
        for (int i = 0; i < count; ++i) {
            if (monitors[i].primary) {
                chosen = &monitors[i];
                break;
            }
        }
        // With the chosen monitor at (1920, 0) in the root window, desktop point (0, 0) is root
        // point (1920, 0).
        result = {chosen->x, chosen->y};
    }
    if (monitors) XRRFreeMonitors(monitors);
    return result;
}

}  // namespace kavri::platform::x11
