#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace kavri::platform::x11 {

// The root-coordinate position of the primary display's top-left corner; desktop
// coordinates are root coordinates minus this point.
struct Origin {
    int x = 0;
    int y = 0;
};

// One connection to the X server, used by one thread only. X errors are trapped per
// connection instead of ending the process.
class Connection {
public:
    static Result<Connection> open();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    ::Display* display() const { return display_; }
    ::Window root() const { return root_; }
    int screen() const { return screen_; }
    Atom atom(const char* name) const;
    // An atom's name, asked of the server once per connection: an atom keeps its name for the
    // server's lifetime. Nothing when the server knows no such atom.
    std::optional<std::string> atom_name(Atom atom);

    // Flushes, waits for the server and returns the first X error since the last call.
    std::optional<std::string> sync_error();
    // The first X error already received since the last call, without a round trip: after a
    // request that waited for its reply, every error of the requests before it is in.
    std::optional<std::string> received_error();
    // Forgets an error seen and not yet read.
    void drop_error();

    // Properties of a window; nothing when absent, of another type or the window is gone.
    std::optional<std::vector<unsigned long>> cardinals(::Window window, const char* property, Atom type) const;
    std::optional<std::string> text_property(::Window window, const char* property) const;

    Origin origin();

    // Lets go of the Display without closing it: for a server that is gone, where closing
    // would talk to it and end the process.
    void release();

private:
    explicit Connection(::Display* display);
    ::Display* display_ = nullptr;
    ::Window root_ = 0;
    int screen_ = 0;
    std::map<Atom, std::string> atom_names_;
};

// The first X error seen on a connection, kept until sync_error reads it.
void note_x_error(::Display* display, const XErrorEvent& event);

}  // namespace kavri::platform::x11
