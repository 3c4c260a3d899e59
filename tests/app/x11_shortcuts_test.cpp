/*
 * Exercises global shortcuts against a private Xvfb server, with a second X client playing both
 * the keyboard and a competing program. Key events typed through XTest reach the shortcuts object,
 * which calls the Recorder; the test waits on the Recorder before it looks at what was seen. Grab
 * conflicts are observed from the other client's side through X error codes. Each fixture test has
 * a server of its own, so grabs and the Caps Lock state do not leak between tests.
 */
#include "shell/shortcuts.hpp"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool) break gtest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/xvfb.hpp"

namespace {

using kavri::shell::Key;
using kavri::shell::Shortcut;
using kavri::shell::ShortcutEvent;
using kavri::shell::ShortcutState;

constexpr Shortcut kAltN{kavri::shell::kAlt, Key::N};
constexpr Shortcut kAltE{kavri::shell::kAlt, Key::E};

// Collects events under a mutex and signals each arrival, so the test thread can wait for events
// delivered on another thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Shortcut, ShortcutState>> seen;

    void operator()(const Shortcut& s, const ShortcutEvent& e) {
        std::lock_guard lock(mutex);
        seen.emplace_back(s, e.state);
        changed.notify_all();
    }
    // Returns true once at least count events are in, including those that came before the call,
    // and false after five seconds. It does not notice surplus events, so callers check the exact
    // size themselves.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
    }
};

// Another X client: types keys through XTest and can hold grabs of its own.
class OtherClient {
public:
    explicit OtherClient(const char* name) : display_(XOpenDisplay(name)) {}
    ~OtherClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // Presses the keys in order and releases them in reverse, so for Alt and N the modifier is
    // held during both the press and the release of N. The final XSync makes the server process
    // the whole chord before this returns.
    void tap(std::vector<KeySym> chord) {
        for (KeySym sym : chord) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), True, 0);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, 0);
        }
        XSync(display_, False);
    }
    // Tries to grab a key on the root window and returns the X error code, 0 on success. XGrabKey
    // reports failure asynchronously, so XSync must run before the old handler is restored or the
    // error would reach that one. The variable is static because a handler passed as a plain
    // function pointer cannot capture.
    int grab(KeySym sym, unsigned int modifiers) {
        static int error = 0;
        error = 0;
        auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            error = e->error_code;
            return 0;
        });
        XGrabKey(display_, XKeysymToKeycode(display_, sym), modifiers, DefaultRootWindow(display_), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return error;
    }

private:
    Display* display_;
};

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
        auto opened = kavri::shell::open_x11_shortcuts(std::ref(recorder), server.name());
        ASSERT_TRUE(opened) << opened.error();
        shortcuts = std::move(*opened);
    }
    // Declared before shortcuts and so destroyed after it: the shortcuts object goes away while
    // the server is still running.
    kavri::testing::Xvfb server;
    Recorder recorder;
    std::unique_ptr<kavri::shell::Shortcuts> shortcuts;
};

TEST_F(X11Shortcuts, DeliversPressAndReleaseAlsoWithCapsLockOn) {
    ASSERT_TRUE(shortcuts->register_shortcut(kAltN));
    EXPECT_TRUE(shortcuts->is_registered(kAltN));
    OtherClient keyboard(server.name());
    ASSERT_TRUE(keyboard.ok());

    keyboard.tap({XK_Alt_L, XK_n});
    ASSERT_TRUE(recorder.wait_for(2));
    keyboard.tap({XK_n});  // no modifier: not ours
    // A tap toggles the lock and leaves it on, so the next Alt+N arrives with LockMask set as well
    // and needs a grab of its own.
    keyboard.tap({XK_Caps_Lock});
    keyboard.tap({XK_Alt_L, XK_n});
    ASSERT_TRUE(recorder.wait_for(4));

    std::lock_guard lock(recorder.mutex);
    // Exactly four: an event from the bare N would show up here as a surplus or shift the press
    // and release order below.
    ASSERT_EQ(recorder.seen.size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recorder.seen[i].first, kAltN);
        EXPECT_EQ(recorder.seen[i].second, i % 2 == 0 ? ShortcutState::Pressed : ShortcutState::Released);
    }
}

TEST_F(X11Shortcuts, RefusesAShortcutAnotherProgramHolds) {
    OtherClient other(server.name());
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(other.grab(XK_n, Mod1Mask), 0);

    auto registered = shortcuts->register_shortcut(kAltN);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), "failed to register the shortcut Alt+N: another program already holds it");
    EXPECT_FALSE(shortcuts->is_registered(kAltN));
    // The partial grabs were given back: another variant is free for the other program too.
    EXPECT_EQ(other.grab(XK_n, Mod1Mask | LockMask), 0);
}

TEST_F(X11Shortcuts, UnregisterGivesTheKeysBack) {
    ASSERT_TRUE(shortcuts->register_shortcut(kAltE));
    ASSERT_TRUE(shortcuts->register_shortcut(kAltE)) << "registering twice is harmless";
    OtherClient other(server.name());
    ASSERT_TRUE(other.ok());
    // The second registration must not have disturbed the first, so the other client's grab is
    // still refused.
    EXPECT_NE(other.grab(XK_e, Mod1Mask), 0) << "held by us";

    ASSERT_TRUE(shortcuts->unregister(kAltE));
    EXPECT_FALSE(shortcuts->is_registered(kAltE));
    // A shortcut that is no longer held makes unregister return false.
    EXPECT_FALSE(shortcuts->unregister(kAltE));
    EXPECT_EQ(other.grab(XK_e, Mod1Mask), 0);
}

TEST(ShortcutNames, ReadAsModifiersThenKey) {
    EXPECT_EQ(kavri::shell::to_string(kAltN), "Alt+N");
    EXPECT_EQ(kavri::shell::to_string({kavri::shell::kShift | kavri::shell::kSuper, Key::Escape}),
              "Shift+Super+Escape");
}

}  // namespace
