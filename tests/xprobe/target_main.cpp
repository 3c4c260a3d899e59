/*
 * Shows a plain window, reports the clicks that reach it and gives back the text typed into it.
 * run_target() creates the window, prints "ready" with its id once the first exposure is handled,
 * then serves X events and standard input in turn until the input ends. Clicks are matched against
 * three fixed areas, one of which switches colour; key presses go through char_of() and put_utf8()
 * into one string, which a "text" line asks for. With above set the window is a bare cover: it
 * draws and matches no areas and asks to be kept above the others.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xprobe/xprobe.hpp"

namespace kavri::xprobe {
namespace {

struct Area {
    const char* name;
    int x, y, w, h;
    // The right and bottom edges are outside: kChanges covers x from 20 to 219 and y from 20 to
    // 99.
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Places in the window: a control that changes colour when clicked, one that stays as it is,
// and a field that takes typed text.
constexpr Area kChanges{"changes", 20, 20, 200, 80};
// Starts 30 pixels below the end of kChanges, so a click between the two belongs to neither and is
// reported as "none".
constexpr Area kStill{"still", 20, 130, 200, 80};
constexpr Area kField{"field", 260, 20, 200, 80};

void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For 0xe9 the top bits give 0xc3 and the low six bits 0xa9.
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        // For 0x20ac this makes the bytes e2 82 ac: four bits, then six, then six.
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// The character a key stands for, as the program's input sends them; 0 for other keys.
char32_t char_of(KeySym ks) {
    if (ks == XK_Return) return U'\n';
    if (ks == XK_Tab) return U'\t';
    // Keysyms in this range are a code point plus 0x01000000, so 0x010020ac gives 0x20ac.
    if ((ks & 0xff000000) == 0x01000000) return static_cast<char32_t>(ks & 0xffffff);
    // Keysyms for printable Latin-1 characters equal their code points. Keys such as BackSpace
    // fall through to 0, so the typed text only ever grows.
    if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) return static_cast<char32_t>(ks);
    return 0;
}

// The window roles (WM_WINDOW_ROLE) of the windows on the screen now, the root's viewable
// children that lie on it and the windows they frame: who else was showing when a press came.
std::string shown_roles(Display* d) {
    std::string roles;
    const Atom role = XInternAtom(d, "WM_WINDOW_ROLE", False);
    auto role_of = [&](Window w) -> std::string {
        XTextProperty text{};
        if (!XGetTextProperty(d, w, &text, role) || text.value == nullptr) return {};
        // Copied out before the property's memory is given back to Xlib.
        std::string out(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
        return out;
    };
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return roles;
    // XQueryTree() lists children from the bottom of the stack to the top, so the roles come out
    // in that order.
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        // A window mapped out of sight (to paint while hidden) is not shown.
        if (attributes.x + attributes.width <= 0 || attributes.y + attributes.height <= 0 ||
            attributes.x >= DisplayWidth(d, DefaultScreen(d)) || attributes.y >= DisplayHeight(d, DefaultScreen(d)))
            continue;
        std::string found = role_of(children[i]);
        Window r = 0, p = 0, *inner = nullptr;
        unsigned n = 0;
        // A window manager's frame usually carries no role of its own, so the windows directly
        // inside it are tried, up to the first that has one.
        if (found.empty() && XQueryTree(d, children[i], &r, &p, &inner, &n)) {
            for (unsigned k = 0; k < n && found.empty(); ++k) found = role_of(inner[k]);
        }
        if (inner) XFree(inner);
        // Windows without a role add nothing, and run_target() sets none on its own window.
        if (!found.empty()) roles += (roles.empty() ? "" : ",") + found;
    }
    if (children) XFree(children);
    // The dash keeps the shown= field from being empty when no role was found.
    return roles.empty() ? "-" : roles;
}

// rgb is used as the pixel value itself, without allocating a colour, which suits a visual laid
// out as 0xRRGGBB.
void fill(Display* d, Window w, GC gc, unsigned long rgb, const Area& a) {
    XSetForeground(d, gc, rgb);
    XFillRectangle(d, w, gc, a.x, a.y, static_cast<unsigned>(a.w), static_cast<unsigned>(a.h));
}

}  // namespace

int run_target(int x, int y, int width, int height, bool above) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fputs("kavri-xprobe: no display\n", stderr);
        return 1;
    }
    XSetWindowAttributes a{};
    a.background_pixel = above ? 0x7a2a8a : 0xdddddd;
    a.event_mask = ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask;
    const Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWEventMask, &a);
    XSizeHints size{};
    // Marked as the user's choice as well as the program's, because many window managers otherwise
    // pick a place themselves.
    size.flags = USPosition | USSize | PPosition | PSize;
    size.x = x;
    size.y = y;
    size.width = width;
    size.height = height;
    XSetWMNormalHints(d, win, &size);
    XWMHints hints{};
    hints.flags = InputHint;
    // Tells the window manager that this window wants the keyboard focus, which it needs for typed
    // keys to reach it.
    hints.input = True;
    XSetWMHints(d, win, &hints);
    XClassHint cls{const_cast<char*>("xprobe"), const_cast<char*>(above ? "Cover" : "Target")};
    XSetClassHint(d, win, &cls);
    const std::string title = above ? "Xprobe cover" : "Xprobe target";
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.c_str()),
                    static_cast<int>(title.size()));
    // A long, not a pid_t: Xlib reads format 32 properties as an array of long, even where a long
    // has 64 bits.
    long pid = getpid();
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (above) {
        // Set before the window is mapped, when the window manager reads it; for a mapped window
        // the change has to be asked for with a message to the root.
        Atom state = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&state), 1);
    }
    XMapRaised(d, win);
    GC gc = XCreateGC(d, win, 0, nullptr);

    bool toggled = false, announced = false;
    std::string typed;
    std::size_t keys = 0;
    // Paints everything anew from toggled and typed, so it serves exposures as well as changes of
    // state. The cover has only its background, which the server paints.
    auto draw = [&] {
        if (above) return;
        fill(d, win, gc, toggled ? 0xee8822 : 0x2255cc, kChanges);
        fill(d, win, gc, 0x888888, kStill);
        fill(d, win, gc, typed.empty() ? 0xffffff : 0xaaccff, kField);  // a filled field looks filled
        XFlush(d);
    };
    std::string pending;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            // Sent to clients whatever their event mask. Without the refresh, later lookups would
            // use the old keyboard layout.
            if (e.type == MappingNotify) {
                XRefreshKeyboardMapping(&e.xmapping);
            } else if (e.type == Expose && e.xexpose.count == 0) {
                draw();
                if (!announced) {
                    std::printf("ready %lu\n", win);
                    std::fflush(stdout);
                    announced = true;
                }
            } else if (e.type == ButtonPress) {
                const char* area = "none";
                for (const Area* place : {&kChanges, &kStill, &kField})
                    if (!above && place->contains(e.xbutton.x, e.xbutton.y)) area = place->name;
                // The printed position is relative to the root, while the area was matched with
                // the position inside the window.
                std::printf("press %u %d %d %s shown=%s\n", e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root, area,
                            shown_roles(d).c_str());
                std::fflush(stdout);
                if (std::string(area) == kChanges.name) {
                    toggled = !toggled;
                    draw();
                }
            } else if (e.type == KeyPress) {
                // Counts each press, also of Shift and of keys that give no character.
                ++keys;
                // Index 1 is the key's shifted symbol. Keys that have none there fall back to the
                // plain one below.
                KeySym ks = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
                if (ks == NoSymbol) ks = XLookupKeysym(&e.xkey, 0);
                const bool was_empty = typed.empty();
                if (char32_t c = char_of(ks)) put_utf8(typed, c);
                // The field's colour only tells empty from filled, so just the first character
                // needs a redraw.
                if (was_empty && !typed.empty()) draw();
            }
        }
        // Reached once the Xlib queue is empty: events already read into it would not wake poll().
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) break;
        // A closed pipe may show only as POLLHUP; it is let through so that the read below returns
        // 0 and ends the loop.
        if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            if (pending.compare(0, end, "text") != 0) continue;
            // What was typed so far, in hexadecimal UTF-8, after the key events the server holds.
            XSync(d, False);
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
                else if (e.type == KeyPress) {
                    ++keys;
                    KeySym ks = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
                    if (ks == NoSymbol) ks = XLookupKeysym(&e.xkey, 0);
                    if (char32_t c = char_of(ks)) put_utf8(typed, c);
                } else {
                    // Left for the main loop, which draws and reports presses. Without the break
                    // the same event would be fetched again without end.
                    XPutBackEvent(d, &e);
                    break;
                }
            }
            // Shift, H and i typed in turn give "text 3 4869": three key presses, but two
            // characters.
            std::printf("text %zu ", keys);
            for (unsigned char c : typed) std::printf("%02x", c);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return 0;
}

}  // namespace kavri::xprobe
