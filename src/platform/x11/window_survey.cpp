/*
 * Gathers facts about windows in two passes over the XCB connection that lies under the Xlib
 * display. The first pass sends eleven requests per window and keeps only their cookies in an
 * Asked; the second redeems the cookies and decodes the replies into one SurveyedWindow each.
 * Server errors come back with the replies, so a window that closes midway ends as a result with
 * exists false or with parts left unset, and the other windows are unaffected. The root's
 * properties are read in the same ask-then-take order.
 */
#include "platform/x11/window_survey.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kavri::platform::x11 {
namespace {

// XCB allocates replies with malloc, so they must be released with std::free and not with delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Every reply is taken, also after an error, so that none is left queued on the connection.
template <class Reply, class Cookie, class Take>
Owned<Reply> take(xcb_connection_t* x, Cookie cookie, Take taker) {
    xcb_generic_error_t* error = nullptr;
    Owned<Reply> reply(taker(x, cookie, &error));
    // No error does not promise a reply: on a broken connection both pointers are null, so callers
    // test the result before reading it.
    if (error == nullptr) return reply;
    std::free(error);
    return nullptr;
}

Owned<xcb_get_property_reply_t> take_property(xcb_connection_t* x, xcb_get_property_cookie_t cookie) {
    return take<xcb_get_property_reply_t>(x, cookie, xcb_get_property_reply);
}

// A format-32 property of the asked type; nothing when it is absent or of another kind.
std::optional<std::vector<std::uint32_t>> words(const xcb_get_property_reply_t* reply, Atom type) {
    // For an absent property the server still replies, with type None; for a property of another
    // type it names the actual type and sends no value. Both fail the type test.
    if (reply == nullptr || reply->type != type || reply->format != 32) return std::nullopt;
    // value_len counts units of the property's format, here 32-bit words, so it serves directly as
    // the element count. The copy lets the result outlive the reply.
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return std::vector<std::uint32_t>(values, values + reply->value_len);
}

std::optional<std::uint32_t> first_word(const xcb_get_property_reply_t* reply, Atom type) {
    auto values = words(reply, type);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

// A text property: nothing when absent, otherwise whether it holds any text.
std::optional<bool> holds_text(const xcb_get_property_reply_t* reply) {
    // Absent and empty differ so that the caller can fall back to another property only when this
    // one is absent. With one word asked for, a title of 8 bytes arrives as value_len 4 and
    // bytes_after 4.
    if (reply == nullptr || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
    return reply->value_len > 0 || reply->bytes_after > 0;
}

// The length is in 32-bit words: the default 1 << 16 allows 65536 atoms, windows or numbers, and a
// longer value arrives cut to that.
xcb_get_property_cookie_t ask_property(xcb_connection_t* x, ::Window w, Atom property, Atom type,
                                       std::uint32_t length = 1 << 16) {
    return xcb_get_property(x, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(property),
                            static_cast<xcb_atom_t>(type), 0, length);
}

// Looked up before the first request is sent, so that no atom lookup has to wait for the server in
// the middle of the sending pass.
struct Atoms {
    Atom state, hidden, wm_state, types, desktop, extents, pid, net_name;
    explicit Atoms(const Connection& c)
        : state(c.atom("_NET_WM_STATE")),
          hidden(c.atom("_NET_WM_STATE_HIDDEN")),
          wm_state(c.atom("WM_STATE")),
          types(c.atom("_NET_WM_WINDOW_TYPE")),
          desktop(c.atom("_NET_WM_DESKTOP")),
          extents(c.atom("_NET_FRAME_EXTENTS")),
          pid(c.atom("_NET_WM_PID")),
          net_name(c.atom("_NET_WM_NAME")) {}
};

// One window's outstanding requests. Each cookie must be redeemed exactly once, which answer()
// does.
struct Asked {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t corner;
    xcb_get_property_cookie_t state, wm_state, types, desktop, extents, pid, net_name, name;
};

// The initialisers must follow the field order of Asked: the eight property cookies share one
// type, so two swapped lines would still compile and put one property's value in another's field.
// WM_STATE is asked for with itself as the type, because that property's type bears its own name.
Asked ask(xcb_connection_t* x, const Atoms& a, ::Window w, ::Window root) {
    const auto id = static_cast<xcb_window_t>(w);
    // Whether a title is empty needs only its first word.
    return {xcb_get_window_attributes(x, id),
            xcb_get_geometry(x, id),
            xcb_translate_coordinates(x, id, static_cast<xcb_window_t>(root), 0, 0),
            ask_property(x, w, a.state, XA_ATOM),
            ask_property(x, w, a.wm_state, a.wm_state),
            ask_property(x, w, a.types, XA_ATOM),
            ask_property(x, w, a.desktop, XA_CARDINAL),
            ask_property(x, w, a.extents, XA_CARDINAL),
            ask_property(x, w, a.pid, XA_CARDINAL),
            ask_property(x, w, a.net_name, XCB_GET_PROPERTY_TYPE_ANY, 1),
            ask_property(x, w, XA_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1)};
}

// Redeems all eleven cookies before looking at any reply, so the early return for a closed window
// leaves nothing unread.
SurveyedWindow answer(xcb_connection_t* x, const Atoms& a, const Asked& asked) {
    SurveyedWindow s;
    auto attributes = take<xcb_get_window_attributes_reply_t>(x, asked.attributes, xcb_get_window_attributes_reply);
    auto geometry = take<xcb_get_geometry_reply_t>(x, asked.geometry, xcb_get_geometry_reply);
    auto corner = take<xcb_translate_coordinates_reply_t>(x, asked.corner, xcb_translate_coordinates_reply);
    auto state = take_property(x, asked.state);
    auto wm_state = take_property(x, asked.wm_state);
    auto types = take_property(x, asked.types);
    auto desktop = take_property(x, asked.desktop);
    auto extents = take_property(x, asked.extents);
    auto pid = take_property(x, asked.pid);
    auto net_name = take_property(x, asked.net_name);
    auto name = take_property(x, asked.name);

    // The attributes reply alone decides this. A window can close between two requests, so each
    // later reply may be null even when exists is true.
    s.exists = attributes != nullptr;
    if (!s.exists) return s;
    s.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    const auto states = words(state.get(), XA_ATOM);
    const auto wm = first_word(wm_state.get(), a.wm_state);
    s.minimised = (states && std::ranges::find(*states, a.hidden) != states->end()) || (wm && *wm == IconicState);
    s.types = words(types.get(), XA_ATOM).value_or(std::vector<std::uint32_t>{});
    s.desktop = first_word(desktop.get(), XA_CARDINAL);
    s.pid = first_word(pid.get(), XA_CARDINAL);
    // An empty _NET_WM_NAME counts as the answer: the window is then untitled even if WM_NAME
    // holds text. WM_NAME decides only when the first is absent.
    s.titled = holds_text(net_name.get()).value_or(holds_text(name.get()).value_or(false));
    // Geometry gives a position relative to the parent, which may be a window manager's frame;
    // translating the window's (0, 0) gives the corner on the root. Without both replies
    // root_corner stays empty and frame() returns nothing.
    if (geometry && corner) {
        s.root_corner = {corner->dst_x, corner->dst_y};
        s.width = geometry->width;
        s.height = geometry->height;
    }
    // The property lists left, right, top, bottom in this order. With any other number of values
    // the extents stay 0 and the frame equals the client area.
    if (auto frame = words(extents.get(), XA_CARDINAL); frame && frame->size() == 4) {
        s.left = (*frame)[0], s.right = (*frame)[1], s.top = (*frame)[2], s.bottom = (*frame)[3];
    }
    return s;
}

}  // namespace

bool SurveyedWindow::has_type(Atom type) const { return std::ranges::find(types, type) != types.end(); }

std::optional<WindowFrame> SurveyedWindow::frame(Origin origin) const {
    if (!exists || !root_corner) return std::nullopt;
    WindowFrame f;
    // A client corner at (105, 130) with left 5 and top 30 gives (100, 100) for an origin of (0,
    // 0). The 64-bit step is needed because left is unsigned: a corner at 0 must give -5, not
    // 4294967291.
    f.x = static_cast<std::int32_t>(root_corner->first - static_cast<std::int64_t>(left) - origin.x);
    f.y = static_cast<std::int32_t>(root_corner->second - static_cast<std::int64_t>(top) - origin.y);
    f.width = width + left + right;
    f.height = height + top + bottom;
    return f;
}

// The result has one entry per given window, in the same order and with closed windows included,
// so callers may pair the two by index.
std::vector<SurveyedWindow> survey_windows(const Connection& c, std::span<const ::Window> windows) {
    xcb_connection_t* x = XGetXCBConnection(c.display());
    const Atoms atoms(c);
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    // This loop must only send. Taking a reply inside it would bring back a wait for every window.
    for (::Window w : windows) asked.push_back(ask(x, atoms, w, c.root()));
    std::vector<SurveyedWindow> result;
    result.reserve(windows.size());
    for (const Asked& one : asked) result.push_back(answer(x, atoms, one));
    return result;
}

RootFacts survey_root(const Connection& c) {
    xcb_connection_t* x = XGetXCBConnection(c.display());
    const auto stacking = ask_property(x, c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    const auto current = ask_property(x, c.root(), c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    RootFacts facts;
    // The words are copied out before the temporary reply is freed. An absent list leaves stacking
    // unset, while a published empty list gives an empty vector, and callers treat the two
    // differently.
    if (auto list = words(take_property(x, stacking).get(), XA_WINDOW)) {
        // The property runs from bottom to top, so 10, 20, 30 becomes 30, 20, 10.
        facts.stacking.emplace(list->rbegin(), list->rend());
    }
    facts.current_desktop = first_word(take_property(x, current).get(), XA_CARDINAL);
    return facts;
}

}  // namespace kavri::platform::x11
