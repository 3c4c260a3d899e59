#include "platform/x11/input.hpp"

#include <X11/XKBlib.h>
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

    Result<void> type_text(std::string_view text) override {
        auto points = decode_utf8(text);
        if (!points) return failure("the text is not valid UTF-8");
        std::size_t next = 0;
        while (next < points->size()) {
            auto batch_end = map_missing_from(*points, next);
            if (!batch_end) return failure(batch_end.error());
            for (; next < *batch_end; ++next) {
                if (auto typed = tap(places_.at(keysym_for((*points)[next]))); !typed) return typed;
            }
        }
        return {};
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

    Result<void> tap(KeyPlace place) {
        if (place.shift && shift_) XTestFakeKeyEvent(c_.display(), shift_, True, CurrentTime);
        XTestFakeKeyEvent(c_.display(), place.code, True, CurrentTime);
        XTestFakeKeyEvent(c_.display(), place.code, False, CurrentTime);
        if (place.shift && shift_) XTestFakeKeyEvent(c_.display(), shift_, False, CurrentTime);
        return flushed();
    }

    // Maps the characters missing from the keyboard, from `first` on, onto spare keycodes, as
    // many as there are spares, and returns where that run of text ends. Remapping keys while
    // a client still looks up earlier ones loses characters, so each run is mapped at once,
    // given time to reach the clients, and only then typed.
    Result<std::size_t> map_missing_from(const std::u32string& points, std::size_t first) {
        // Spares are handed out afresh for every run.
        for (const auto& [code, sym] : previous_sym_) places_.erase(sym);
        previous_sym_.clear();
        std::vector<KeySym> missing;
        std::size_t end = first;
        for (; end < points.size(); ++end) {
            const KeySym sym = keysym_for(points[end]);
            if (places_.contains(sym) || std::ranges::find(missing, sym) != missing.end()) continue;
            if (missing.size() == spares_.size()) break;
            missing.push_back(sym);
        }
        if (missing.empty()) return end;
        if (spares_.empty()) return failure("the keyboard map has no free key to type this character");
        if (!used_spares_.empty()) std::this_thread::sleep_for(100ms);  // the previous run is read by now
        for (std::size_t i = 0; i < missing.size(); ++i) {
            const KeyCode code = spares_[i];
            KeySym both[2] = {missing[i], missing[i]};
            XChangeKeyboardMapping(c_.display(), code, 2, both, 1);
            used_spares_.insert(code);
            previous_sym_[code] = missing[i];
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
    std::map<KeyCode, KeySym> previous_sym_;
    KeyCode shift_ = 0;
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
