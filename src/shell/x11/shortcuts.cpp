// System-wide shortcuts as passive key grabs on the root window of a connection of our own.
#include "shell/shortcuts.hpp"

#include "shell/x11/error_trap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kavri::shell {
namespace {

using x11::with_error_trap;

// Translates our modifier bits to X masks, with Alt as Mod1 and Super as Mod4: Ctrl with Shift
// gives 4 | 1 = 5. run() keeps these same four masks from an event's state, so a modifier added
// here must be added there too, or its shortcut is never matched.
unsigned int x_modifiers(std::uint8_t modifiers) {
    unsigned int mask = 0;
    if ((modifiers & kShift) != 0) mask |= ShiftMask;
    if ((modifiers & kCtrl) != 0) mask |= ControlMask;
    if ((modifiers & kAlt) != 0) mask |= Mod1Mask;
    if ((modifiers & kSuper) != 0) mask |= Mod4Mask;
    return mask;
}

KeySym x_keysym(Key key) {
    switch (key) {
        case Key::E: return XK_e;
        case Key::N: return XK_n;
        case Key::Escape: return XK_Escape;
    }
    return NoSymbol;
}

// Finds the modifier bit Num Lock occupies, which X leaves to the keymap. The map holds eight rows
// of max_keypermod keycodes, one row per modifier; Num Lock in row 4 gives 1 << 4 = 16, which is
// Mod2Mask. Mod2Mask is also the answer when there is no map or Num Lock is not in it.
unsigned int find_num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    unsigned int mask = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return mask;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock) {
                mask = 1U << modifier;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// Callers make and drop grabs on their own threads while thread_ reads the key events, all on one
// Display and so under mutex_. The thread sleeps in poll without the lock; a byte in the pipe
// wakes it for events already queued or for the end.
class X11Shortcuts final : public Shortcuts {
public:
    X11Shortcuts(Display* display, ShortcutHandler handler, std::array<int, 2> wake)
        : display_(display), root_(DefaultRootWindow(display)), handler_(std::move(handler)), wake_(wake) {
        num_lock_mask_ = find_num_lock_mask(display_);
        // With detectable auto-repeat a held key sends further presses with no releases between
        // them, so the handler may see Pressed several times before one Released.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);
        // Started last, because the Xlib calls above use the display without the lock.
        thread_ = std::thread([this] { run(); });
    }

    ~X11Shortcuts() override {
        // The flag is set before the byte is written, since the thread drains the pipe and then
        // looks at the flag. The object must not be destroyed from the handler, which runs on the
        // thread joined here.
        stopping_ = true;
        wake();
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, grab] : grabs_) ungrab(grab);
            XSync(display_, False);
        }
        XCloseDisplay(display_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override {
        std::lock_guard lock(mutex_);
        const auto found = find(shortcut);
        // Registering a shortcut again succeeds and keeps the first grab and its id.
        if (found != grabs_.end()) return {};
        Grab grab{shortcut, XKeysymToKeycode(display_, x_keysym(shortcut.key)), x_modifiers(shortcut.modifiers),
                  next_id_};
        if (grab.keycode == 0) {
            return std::unexpected(fmt::format("failed to register the shortcut {}: no key for it on this keyboard",
                                               to_string(shortcut)));
        }
        // XGrabKey reports a refusal only as an X error, so the trap has to wait for the server
        // before the result is known.
        const int error = with_error_trap(display_, [&] {
            for (const unsigned int variant : lock_variants()) {
                XGrabKey(display_, grab.keycode, grab.modifiers | variant, root_, False, GrabModeAsync,
                         GrabModeAsync);
            }
        });
        if (error != 0) {
            // Some variants may have been granted before the refusal; give them back.
            with_error_trap(display_, [&] { ungrab(grab); });
            if (error == BadAccess) {
                return std::unexpected(fmt::format(
                    "failed to register the shortcut {}: another program already holds it", to_string(shortcut)));
            }
            return std::unexpected(
                fmt::format("failed to register the shortcut {}: X error {}", to_string(shortcut), error));
        }
        ++next_id_;
        grabs_.emplace(key_of(grab.keycode, grab.modifiers), grab);
        wake();
        return {};
    }

    bool is_registered(const Shortcut& shortcut) const override {
        std::lock_guard lock(mutex_);
        return find(shortcut) != grabs_.end();
    }

    std::expected<void, std::string> unregister(const Shortcut& shortcut) override {
        std::lock_guard lock(mutex_);
        const auto found = find(shortcut);
        if (found == grabs_.end()) {
            return std::unexpected(fmt::format("the shortcut {} is not registered", to_string(shortcut)));
        }
        // Copied first, because erase destroys the entry. The entry is gone even when the server
        // then reports an error.
        const Grab grab = found->second;
        grabs_.erase(found);
        const int error = with_error_trap(display_, [&] { ungrab(grab); });
        wake();
        if (error != 0) {
            return std::unexpected(
                fmt::format("failed to unregister the shortcut {}: X error {}", to_string(shortcut), error));
        }
        return {};
    }

private:
    struct Grab {
        Shortcut shortcut;
        KeyCode keycode;
        unsigned int modifiers;
        std::uint32_t id;
    };

    // Puts the keycode above the 32 modifier bits: keycode 26 with Ctrl and Shift becomes (26 <<
    // 32) | 5. Lock bits stay out, so one entry stands for all four grabbed variants.
    static std::uint64_t key_of(unsigned int keycode, unsigned int modifiers) {
        return (std::uint64_t{keycode} << 32) | modifiers;
    }

    std::map<std::uint64_t, Grab>::const_iterator find(const Shortcut& shortcut) const {
        for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
            if (it->second.shortcut == shortcut) return it;
        }
        return grabs_.end();
    }

    // Caps Lock and Num Lock change the modifier state, so each is grabbed with and without them.
    std::array<unsigned int, 4> lock_variants() const {
        // With Num Lock on Mod2 these are 0, 2, 16 and 18.
        return {0U, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
    }

    void ungrab(const Grab& grab) {
        for (const unsigned int variant : lock_variants()) {
            XUngrabKey(display_, grab.keycode, grab.modifiers | variant, root_);
        }
    }

    // XSync on another thread may have queued events the poll loop has not seen.
    void wake() const {
        // The value is ignored. If the pipe is full the write fails, but the bytes already in it
        // wake the poll just the same.
        const char byte = 0;
        (void)::write(wake_[1], &byte, 1);
    }

    void run() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stopping_) {
            std::vector<std::pair<Shortcut, ShortcutEvent>> events;
            {
                // Events are gathered under the lock and handed over after its release, so the
                // handler may itself register or unregister shortcuts without a deadlock. An event
                // gathered before an unregister can still arrive after it.
                std::lock_guard lock(mutex_);
                // Xlib's queue must be emptied before the poll, since events already read into it
                // no longer make the socket readable.
                while (XPending(display_) > 0) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    if (event.type != KeyPress && event.type != KeyRelease) continue;
                    // Drops the lock bits so that any grabbed variant finds its entry: Ctrl and
                    // Shift with Num Lock on Mod2 arrive as 21, and 21 & 77 = 5.
                    const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
                    const auto found = grabs_.find(key_of(event.xkey.keycode, event.xkey.state & relevant));
                    if (found == grabs_.end()) continue;
                    events.push_back({found->second.shortcut,
                                      {found->second.id, event.type == KeyPress ? ShortcutState::Pressed
                                                                                 : ShortcutState::Released}});
                }
            }
            for (const auto& [shortcut, event] : events) handler_(shortcut, event);
            if (stopping_) break;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if ((fds[1].revents & POLLIN) != 0) {
                char drain[64];
                // The pipe is non-blocking, so read fails once it is empty and the loop ends; a
                // blocking pipe would hang the thread here.
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
        }
    }

    Display* display_;
    Window root_;
    ShortcutHandler handler_;
    std::array<int, 2> wake_;
    unsigned int num_lock_mask_ = Mod2Mask;
    // Guards grabs_ and next_id_, and keeps two threads from using display_ at once while thread_
    // runs.
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Grab> grabs_;
    std::uint32_t next_id_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<Shortcuts>, std::string> open_x11_shortcuts(ShortcutHandler handler,
                                                                          const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) {
        return std::unexpected(fmt::format("cannot open the X display {}",
                                           display_name != nullptr ? display_name : XDisplayName(nullptr)));
    }
    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        return std::unexpected(std::string("cannot create the shortcut thread's wake pipe"));
    }
    // The display and both pipe ends now belong to the object, whose destructor closes them.
    return std::make_unique<X11Shortcuts>(display, std::move(handler), wake);
}

}  // namespace kavri::shell
