#include "platform/x11/input.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <thread>

#include "platform/x11/connection.hpp"

namespace kavri::platform::x11 {
namespace {

using namespace std::chrono_literals;

unsigned int x_button(MouseButton button) { return button == MouseButton::left ? 1 : 3; }

KeySym keysym_for(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if (cp == 0x08) return XK_BackSpace;
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
    return 0x01000000 | cp;
}

// Where a keysym sits on the current keyboard map: its keycode and whether Shift reaches it.
struct KeyPlace {
    KeyCode code = 0;
    bool shift = false;
};

class X11Session final : public InputSession {
public:
    explicit X11Session(Connection connection) : c_(std::move(connection)) {
        origin_ = c_.origin();
        load_keymap();
        watch_escape();
    }

    ~X11Session() override {
        // Never leave a button held down behind a failed or abandoned action.
        for (unsigned int button : held_) XTestFakeButtonEvent(c_.display(), button, False, CurrentTime);
        restore_spares();
        c_.sync_error();
    }

    Result<void> move_to(std::int32_t x, std::int32_t y) override {
        long rx = static_cast<long>(x) + origin_.x, ry = static_cast<long>(y) + origin_.y;
        rx = std::clamp<long>(rx, INT16_MIN, INT16_MAX);
        ry = std::clamp<long>(ry, INT16_MIN, INT16_MAX);
        XTestFakeMotionEvent(c_.display(), c_.screen(), static_cast<int>(rx), static_cast<int>(ry), CurrentTime);
        return flushed();
    }

    Result<void> move_by(std::int32_t dx, std::int32_t dy) override {
        XTestFakeRelativeMotionEvent(c_.display(), dx, dy, CurrentTime);
        return flushed();
    }

    Result<void> click(MouseButton button) override {
        if (auto pressed = press(button); !pressed) return pressed;
        return release(button);
    }

    Result<void> press(MouseButton button) override {
        const unsigned int b = x_button(button);
        held_.insert(b);
        XTestFakeButtonEvent(c_.display(), b, True, CurrentTime);
        return flushed();
    }

    Result<void> release(MouseButton button) override {
        const unsigned int b = x_button(button);
        XTestFakeButtonEvent(c_.display(), b, False, CurrentTime);
        auto result = flushed();
        if (result) held_.erase(b);
        return result;
    }

    // One wheel button click per notch, a round trip per batch of them: the server answers
    // for a batch at a time and the client's queue stays short.
    Result<void> scroll(std::int32_t notches) override {
        constexpr long notches_per_batch = 32;
        const unsigned int b = notches < 0 ? 4 : 5;
        const long count = notches < 0 ? -static_cast<long>(notches) : notches;
        for (long sent = 0; sent < count;) {
            const long batch = std::min(notches_per_batch, count - sent);
            for (long i = 0; i < batch; ++i) {
                XTestFakeButtonEvent(c_.display(), b, True, CurrentTime);
                XTestFakeButtonEvent(c_.display(), b, False, CurrentTime);
            }
            sent += batch;
            if (auto result = flushed(); !result) return result;
        }
        return flushed();
    }

    // The key events of a run go out together and the server is waited for once at its end,
    // never per character: a round trip per key held a long text for minutes.
    Result<void> type_text(std::string_view text) override {
        auto points = decode_utf8(text);
        if (!points) return failure("the text is not valid UTF-8");
        std::size_t next = 0;
        while (next < points->size()) {
            auto batch_end = map_missing_from(*points, next);
            if (!batch_end) return failure(batch_end.error());
            for (; next < *batch_end; ++next) tap(places_.at(keysym_for((*points)[next])));
        }
        return flushed();
    }

    // Raw key presses reach the root window's listeners whoever has the focus or a grab; the
    // ones seen since the last look are read here. The text never holds the Escape key itself.
    Result<bool> escape_pressed() override {
        if (xi_opcode_ < 0) return false;
        if (auto error = c_.sync_error()) return failure(*error);
        ::Display* d = c_.display();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(d, cookie)) continue;
            if (cookie->evtype == XI_RawKeyPress &&
                static_cast<const XIRawEvent*>(cookie->data)->detail == static_cast<int>(escape_code_))
                escape_seen_ = true;
            XFreeEventData(d, cookie);
        }
        return escape_seen_;
    }

private:
    Result<void> flushed() {
        if (auto error = c_.sync_error()) return failure(*error);
        return {};
    }

    void load_keymap() {
        XDisplayKeycodes(c_.display(), &min_code_, &max_code_);
        int per_code = 0;
        const int count = max_code_ - min_code_ + 1;
        KeySym* syms = XGetKeyboardMapping(c_.display(), static_cast<KeyCode>(min_code_), count, &per_code);
        if (!syms) return;
        for (int i = 0; i < count; ++i) {
            const KeyCode code = static_cast<KeyCode>(min_code_ + i);
            bool empty = true;
            for (int level = 0; level < per_code; ++level) {
                KeySym sym = syms[i * per_code + level];
                if (sym != NoSymbol) empty = false;
                if (level < 2 && sym != NoSymbol && !places_.contains(sym)) places_[sym] = {code, level == 1};
            }
            if (empty) spares_.push_back(code);
        }
        XFree(syms);
        shift_ = XKeysymToKeycode(c_.display(), XK_Shift_L);
    }

    void tap(KeyPlace place) {
        if (place.shift && shift_) XTestFakeKeyEvent(c_.display(), shift_, True, CurrentTime);
        XTestFakeKeyEvent(c_.display(), place.code, True, CurrentTime);
        XTestFakeKeyEvent(c_.display(), place.code, False, CurrentTime);
        if (place.shift && shift_) XTestFakeKeyEvent(c_.display(), shift_, False, CurrentTime);
    }

    // Without XInput 2, Escape cannot be seen and only the other ways of stopping remain.
    void watch_escape() {
        int event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(c_.display(), "XInputExtension", &xi_opcode_, &event, &error)) {
            xi_opcode_ = -1;
            return;
        }
        if (XIQueryVersion(c_.display(), &major, &minor) != Success) {
            xi_opcode_ = -1;
            return;
        }
        escape_code_ = XKeysymToKeycode(c_.display(), XK_Escape);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(c_.display(), c_.root(), &mask, 1);
        if (c_.sync_error()) xi_opcode_ = -1;
    }

    // Maps the characters missing from the keyboard, from `first` on, onto spare keycodes, and
    // returns where the run that they allow ends. A spare keeps its character for later runs,
    // as a long text comes in several; only when none is left are they all handed out afresh.
    // Remapping keys while a client still looks up earlier ones loses characters, so mappings
    // are given time to reach the clients before they are used, and before they are replaced.
    Result<std::size_t> map_missing_from(const std::u32string& points, std::size_t first) {
        std::vector<KeyCode> free;
        for (KeyCode code : spares_)
            if (!assigned_.contains(code)) free.push_back(code);
        std::vector<KeySym> missing;
        auto scan = [&] {
            missing.clear();
            std::size_t end = first;
            for (; end < points.size(); ++end) {
                const KeySym sym = keysym_for(points[end]);
                if (places_.contains(sym) || std::ranges::find(missing, sym) != missing.end()) continue;
                if (missing.size() == free.size()) break;
                missing.push_back(sym);
            }
            return end;
        };
        std::size_t end = scan();
        if (missing.empty() && end > first) return end;
        if (end == first) {
            if (spares_.empty()) return failure("the keyboard map has no free key to type this character");
            std::this_thread::sleep_for(100ms);  // the keys typed through the spares are read by now
            for (const auto& [code, sym] : assigned_) places_.erase(sym);
            assigned_.clear();
            free = spares_;
            end = scan();
        }
        for (std::size_t i = 0; i < missing.size(); ++i) {
            const KeyCode code = free[i];
            KeySym both[2] = {missing[i], missing[i]};
            XChangeKeyboardMapping(c_.display(), code, 2, both, 1);
            used_spares_.insert(code);
            assigned_[code] = missing[i];
            places_[missing[i]] = {code, false};
        }
        if (auto result = flushed(); !result) return failure(result.error());
        std::this_thread::sleep_for(50ms);
        return end;
    }

    void restore_spares() {
        if (used_spares_.empty()) return;
        // Give clients time to look up the last remapped keys before the map changes back.
        std::this_thread::sleep_for(100ms);
        for (KeyCode code : used_spares_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(c_.display(), code, 2, none, 1);
        }
    }

    Connection c_;
    Origin origin_;
    std::set<unsigned int> held_;
    std::map<KeySym, KeyPlace> places_;
    std::vector<KeyCode> spares_;
    std::set<KeyCode> used_spares_;
    std::map<KeyCode, KeySym> assigned_;  // spares and what they type now
    KeyCode shift_ = 0;
    KeyCode escape_code_ = 0;
    int xi_opcode_ = -1;
    bool escape_seen_ = false;
    int min_code_ = 8, max_code_ = 255;
};

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        char32_t cp = length == 1 ? lead : lead & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3f);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
        out += cp;
        i += length;
    }
    return out;
}

Result<std::unique_ptr<InputSession>> X11Input::open() {
    auto c = Connection::open();
    if (!c) return failure(c.error());
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(c->display(), &event, &error, &major, &minor))
        return failure("the X server has no XTest extension");
    std::unique_ptr<InputSession> session = std::make_unique<X11Session>(std::move(*c));
    return session;
}

Result<PointerState> X11Pointer::read() {
    auto c = Connection::open();
    if (!c) return failure(c.error());
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(c->display(), c->root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
        return failure("the pointer is on another screen");
    Origin origin = c->origin();
    PointerState state;
    state.x = root_x - origin.x;
    state.y = root_y - origin.y;
    state.left = mask & Button1Mask;
    state.middle = mask & Button2Mask;
    state.right = mask & Button3Mask;
    return state;
}

}  // namespace kavri::platform::x11
