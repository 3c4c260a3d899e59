// The X11 facilities against a real X server: Xvfb with openbox, test windows in plain Xlib.
// gtest before Xlib: Xlib defines macros such as None and Bool.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <unistd.h>

#include "capture/capture_target.hpp"
#include "capture/checks.hpp"
#include "capture/frontmost.hpp"
#include "capture/targets.hpp"
#include "interaction/executor.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/input.hpp"
#include "platform/x11/kept_connection.hpp"
#include "platform/x11/screens.hpp"
#include "platform/x11/windows.hpp"
#include "root_picture.hpp"
#include "xprobe/screen_reads.hpp"
#include "x_server.hpp"

namespace kavri {
namespace {

using namespace std::chrono_literals;
using capture::Act;
using capture::Box;
using capture::TargetKind;

constexpr std::uint32_t fake_pid = 4242;  // the test windows' "application"
constexpr std::uint32_t own_pid = 1;      // what the facilities take for Kavri itself

struct Event {
    int type;
    int x, y;
    unsigned int button_or_key;
    unsigned int state;
    char32_t character;
};

char32_t keysym_char(KeySym ks) {
    if ((ks & 0xff000000) == 0x01000000) return static_cast<char32_t>(ks & 0xffffff);
    if (ks >= 0x20 && ks <= 0xff) return static_cast<char32_t>(ks);
    return 0;
}

// Test windows on a connection of their own, with a thread that reads their events at once,
// as a real client would.
class Client {
public:
    Client() : d_(XOpenDisplay(nullptr)) {
        reader_ = std::thread([this] { read_events(); });
    }
    ~Client() {
        stop_ = true;
        reader_.join();
        XCloseDisplay(d_);
    }

    // `names_process`: false for a window that sets no _NET_WM_PID, as Tk's do.
    Window create(int x, int y, unsigned w, unsigned h, unsigned long rgb, const char* title, const char* app,
                  bool names_process = true) {
        std::lock_guard lock(mutex_);
        XSetWindowAttributes a{};
        a.background_pixel = rgb;
        a.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | PointerMotionMask | StructureNotifyMask;
        Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixel | CWEventMask, &a);
        XSizeHints hints{};
        hints.flags = USPosition | USSize | PPosition;
        hints.x = x;
        hints.y = y;
        hints.width = static_cast<int>(w);
        hints.height = static_cast<int>(h);
        XSetWMNormalHints(d_, win, &hints);
        XClassHint cls{const_cast<char*>("test"), const_cast<char*>(app)};
        XSetClassHint(d_, win, &cls);
        Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
        XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
        long pid = fake_pid;
        if (names_process)
            XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&pid), 1);
        XMapRaised(d_, win);
        XSync(d_, False);
        windows_.push_back(win);
        colours_[win] = rgb;
        return win;
    }

    // Waits until the window manager lists the window and its position is settled.
    bool managed(Window win) {
        platform::x11::X11Windows windows(own_pid);
        for (int i = 0; i < 750; ++i) {
            auto list = windows.list_windows();
            if (list && std::ranges::find(*list, win) != list->end()) return settled(win);
            std::this_thread::sleep_for(20ms);
        }
        auto stack = windows.stack();
        std::fprintf(stderr, "window %lx not managed; stack of %zu (%s)\n", win, stack ? stack->size() : 0,
                     stack ? "" : stack.error().c_str());
        return false;
    }

    // Waits (bounded) until the window sits in its frame, its client area keeps its place and the
    // screen shows it: on a loaded machine the window manager may reparent it after listing it, a
    // pointer aimed at the old place would land on the title bar, and a capture taken before the
    // window is shown finds the root there.
    bool settled(Window win) {
        std::pair<int, int> last{-1, -1};
        for (int i = 0; i < 100; ++i) {
            const auto now = origin(win);
            if (framed(win) && now == last && shown(win)) {
                std::this_thread::sleep_for(100ms);  // the window manager finishes taking it in
                return true;
            }
            last = now;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The middle of the window's client area on the screen has the window's colour.
    bool shown(Window win) {
        std::lock_guard lock(mutex_);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d_, win, &attributes)) return false;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d_, win, DefaultRootWindow(d_), attributes.width / 2, attributes.height / 2, &x, &y,
                              &child);
        XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel == colours_[win];
    }

    bool framed(Window win) {
        std::lock_guard lock(mutex_);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d_, win, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent != root;
    }

    // The root position of the window's client area.
    std::pair<int, int> origin(Window win) {
        std::lock_guard lock(mutex_);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d_, win, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    void move(Window win, int x, int y) {
        std::lock_guard lock(mutex_);
        XMoveWindow(d_, win, x, y);
        XSync(d_, False);
    }

    void iconify(Window win) {
        std::lock_guard lock(mutex_);
        XIconifyWindow(d_, win, DefaultScreen(d_));
        XSync(d_, False);
    }

    // Minimises the window and waits (bounded) until the window facts say so.
    bool minimise(Window win) {
        iconify(win);
        for (int i = 0; i < 100; ++i) {
            if (platform::x11::X11Windows(own_pid).minimised(win).value_or(false)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Gives the window a type, and a title or none.
    void set_kind(Window win, const char* type, const char* title) {
        std::lock_guard lock(mutex_);
        Atom value = XInternAtom(d_, type, False);
        XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
        const Atom name = XInternAtom(d_, "_NET_WM_NAME", False);
        if (title)
            XChangeProperty(d_, win, name, XInternAtom(d_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
        else
            XDeleteProperty(d_, win, name);
        XSync(d_, False);
    }

    std::vector<Event> events() {
        std::this_thread::sleep_for(150ms);
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events once `enough` holds for them, or after twenty seconds: a long burst may still be
    // on its way through a loaded server.
    template <class Enough>
    std::vector<Event> events_until(Enough enough) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        auto seen = events();
        while (!enough(seen) && std::chrono::steady_clock::now() < deadline) seen = events();
        return seen;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void read_events() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                while (XPending(d_)) {
                    XEvent e;
                    XNextEvent(d_, &e);
                    if (e.type == MappingNotify) {
                        XRefreshKeyboardMapping(&e.xmapping);
                    } else if (e.type == ButtonPress || e.type == ButtonRelease) {
                        events_.push_back({e.type, e.xbutton.x, e.xbutton.y, e.xbutton.button, e.xbutton.state, 0});
                    } else if (e.type == MotionNotify) {
                        events_.push_back({e.type, e.xmotion.x, e.xmotion.y, 0, e.xmotion.state, 0});
                    } else if (e.type == KeyPress) {
                        KeySym ks = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
                        if (ks == NoSymbol) ks = XLookupKeysym(&e.xkey, 0);
                        events_.push_back({e.type, e.xkey.x, e.xkey.y, e.xkey.keycode, e.xkey.state, keysym_char(ks)});
                    }
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    Display* d_;
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<Window> windows_;
    std::map<Window, unsigned long> colours_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The window manager's click-to-focus grab holds pointer events back for a moment, so the
// release may reach the server's button state a little after it was sent.
bool button_released() {
    for (int i = 0; i < 50; ++i) {
        if (!platform::x11::X11Pointer().read().value().left) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class X11Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testing::XServer();
        if (!server_->start(1280, 800, true)) GTEST_SKIP() << "Xvfb with openbox could not start";
        client_ = new Client();
        red_ = client_->create(100, 120, 400, 300, 0xdd2211, "Gr\u00fc\u00dfe", "Painter");
        blue_ = client_->create(700, 200, 300, 250, 0x1133cc, "Blue one", "Sketch");
        ASSERT_TRUE(client_->managed(red_));
        ASSERT_TRUE(client_->managed(blue_));
    }
    static void TearDownTestSuite() {
        delete client_;
        delete server_;
        client_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!client_) GTEST_SKIP();
        client_->clear();
    }

    capture::Desktop desktop() const {
        return {std::make_shared<platform::x11::X11Screens>(), std::make_shared<platform::x11::X11Windows>(own_pid),
                std::make_shared<platform::x11::X11Capture>()};
    }

    interaction::ActionDesk action_desk() const {
        interaction::ActionDesk desk;
        desk.desktop = desktop();
        desk.input = std::make_shared<platform::x11::X11Input>();
        desk.observation.check_current = [](std::uint64_t) -> std::expected<void, std::string> { return {}; };
        desk.observation.clear_plan = [](std::uint64_t) -> std::expected<void, std::string> { return {}; };
        return desk;
    }

    // A plan aimed at (x, y) on the desktop, in a model image of the screen's own size.
    interaction::ActionInputs inputs_at(Act kind, double x, double y) const {
        auto capture = capture::capture_target(desktop(), {TargetKind::display, 0}, std::chrono::seconds(60));
        EXPECT_TRUE(capture) << capture.error();
        interaction::ActionInputs inputs;
        inputs.plan.kind = kind;
        inputs.plan.target = Box{y - 4, x - 4, y + 4, x + 4};
        inputs.scope = {TargetKind::display, 0};
        inputs.frame = capture->frame;
        inputs.model_size = capture->frame.image_size;
        return inputs;
    }

    static inline testing::XServer* server_ = nullptr;
    static inline Client* client_ = nullptr;
    static inline Window red_ = 0, blue_ = 0;
};

TEST_F(X11Desktop, TheOnlyMonitorIsPrimaryAtTheOrigin) {
    auto displays = platform::x11::X11Screens().displays();
    ASSERT_TRUE(displays) << displays.error();
    ASSERT_EQ(displays->size(), 1u);
    const auto& d = displays->front();
    EXPECT_NE(d.id, 0u);
    EXPECT_EQ(*d.x, 0);
    EXPECT_EQ(*d.y, 0);
    EXPECT_EQ(*d.width, 1280u);
    EXPECT_EQ(*d.height, 800u);
    EXPECT_TRUE(*d.primary);
}

// Desktop coordinates start at the first monitor's corner; the corner is kept between window
// checks and asked again once the server tells of a monitor set or removed.
TEST_F(X11Desktop, WindowFramesFollowTheFirstMonitorsCorner) {
    platform::x11::X11Windows windows(own_pid);
    const auto red_x = [&windows] {
        auto frame = windows.frame(red_);
        EXPECT_TRUE(frame) << frame.error();
        return frame ? frame->x : INT32_MIN;
    };
    const auto xrandr = [](std::vector<std::string> argv) {
        argv.insert(argv.begin(), "xrandr");
        return testing::run_to_end(argv);
    };
    const std::int32_t before = red_x();
    ASSERT_TRUE(xrandr({"--setmonitor", "kavri-first", "600/150x800/200+300+0", "none"}));
    const std::int32_t moved = red_x();
    const bool removed = xrandr({"--delmonitor", "kavri-first"});
    EXPECT_EQ(moved, before - 300);
    ASSERT_TRUE(removed);
    EXPECT_EQ(red_x(), before);
}

// The checks of a window before a capture (the list, a frame, a state) ask for no monitors
// once the corner of the first is known.
TEST_F(X11Desktop, WindowChecksAskForNoMonitorsOnceTheLayoutIsKnown) {
    platform::x11::X11Windows windows(own_pid);
    ASSERT_TRUE(windows.frame(red_));
    std::vector<std::string> requests;
    xprobe::ScreenReads recorder;
    const auto failed = recorder.start(xprobe::names_into(requests), true);
    if (failed) GTEST_SKIP() << *failed;
    ASSERT_TRUE(recorder.catch_up(std::chrono::seconds(10)));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(windows.list_windows());
        ASSERT_TRUE(windows.frame(red_));
        ASSERT_TRUE(windows.state(blue_));
    }
    ASSERT_TRUE(recorder.catch_up(std::chrono::seconds(10)));
    EXPECT_EQ(requests, std::vector<std::string>{});
}

TEST_F(X11Desktop, ListsWindowsFrontToBackWithTheirFacts) {
    platform::x11::X11Windows windows(own_pid);
    auto list = windows.list_windows();
    ASSERT_TRUE(list) << list.error();
    auto red = std::ranges::find(*list, red_), blue = std::ranges::find(*list, blue_);
    ASSERT_NE(red, list->end());
    ASSERT_NE(blue, list->end());
    EXPECT_LT(blue, red);  // mapped later, so in front
    EXPECT_EQ(windows.pid(red_).value(), fake_pid);
    EXPECT_EQ(windows.title(red_).value(), "Gr\u00fc\u00dfe");
    EXPECT_EQ(windows.app_name(red_).value(), "Painter");
    EXPECT_FALSE(windows.minimised(red_).value());
    auto frame = windows.frame(red_).value();
    auto [cx, cy] = client_->origin(red_);
    // The frame holds the client area and the decorations around it.
    EXPECT_LE(frame.x, cx);
    EXPECT_LE(frame.y, cy);
    EXPECT_GE(frame.x + static_cast<int>(frame.width), cx + 400);
    EXPECT_GE(frame.y + static_cast<int>(frame.height), cy + 300);
    EXPECT_FALSE(windows.pid(0x7fffff0).has_value());
    auto targets = capture::capture_targets(desktop());
    EXPECT_TRUE(std::ranges::any_of(targets, [](const capture::TargetInfo& t) {
        return t.target.kind == TargetKind::window && t.name == "Painter" && t.detail == "Gr\u00fc\u00dfe";
    }));
}

TEST_F(X11Desktop, CapturesTheWindowsKnownColoursAtTheirPlace) {
    auto capture = capture::capture_target(desktop(), {TargetKind::display, 0}, std::chrono::seconds(60));
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->frame.image_size, (wire::PixelSize{1280, 800}));
    auto pixel = [&](int x, int y) {
        const auto* p = capture->image.pixels.data() + (static_cast<std::size_t>(y) * 1280 + x) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto [rx, ry] = client_->origin(red_);
    auto [bx, by] = client_->origin(blue_);
    EXPECT_EQ(pixel(rx + 200, ry + 150), (std::array<int, 3>{0xdd, 0x22, 0x11}));
    EXPECT_EQ(pixel(rx + 2, ry + 2), (std::array<int, 3>{0xdd, 0x22, 0x11}));
    EXPECT_EQ(pixel(bx + 150, by + 125), (std::array<int, 3>{0x11, 0x33, 0xcc}));
    EXPECT_EQ(capture->jpeg[0], 0xff);
    EXPECT_EQ(capture->jpeg[1], 0xd8);

    auto window = capture::capture_target(desktop(), {TargetKind::window, static_cast<std::uint32_t>(blue_)},
                                          std::chrono::seconds(60));
    ASSERT_TRUE(window) << window.error();
    const double ox = window->frame.screen_origin[0], oy = window->frame.screen_origin[1];
    const auto* p = window->image.pixels.data() +
                    ((static_cast<std::size_t>(by + 125 - oy)) * window->image.width + static_cast<std::size_t>(bx + 150 - ox)) * 4;
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{0x11, 0x33, 0xcc}));
}

TEST_F(X11Desktop, ClickReachesTheWindowAtTheExpectedPosition) {
    auto [rx, ry] = client_->origin(red_);
    auto inputs = inputs_at(Act::click, rx + 50, ry + 60);
    auto outcome = interaction::run_action(action_desk(), inputs);
    ASSERT_TRUE(outcome) << outcome.error();
    auto events = client_->events();
    auto press = std::ranges::find_if(events, [](const Event& e) { return e.type == ButtonPress; });
    ASSERT_NE(press, events.end());
    EXPECT_EQ(press->button_or_key, 1u);
    EXPECT_EQ(press->x, 50);
    EXPECT_EQ(press->y, 60);
    EXPECT_TRUE(std::ranges::any_of(events, [](const Event& e) { return e.type == ButtonRelease && e.button_or_key == 1; }));
    EXPECT_TRUE(button_released());
}

TEST_F(X11Desktop, TypedTextWithLettersOffTheKeyboardArrivesAsTyped) {
    auto [rx, ry] = client_->origin(red_);
    auto inputs = inputs_at(Act::type, rx + 100, ry + 100);
    inputs.plan.text = "Gr\u00fc\u00dfe, na\u00efve \u03a9!";
    auto outcome = interaction::run_action(action_desk(), inputs);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->message.starts_with("typed 15 characters")) << outcome->message;
    std::u32string typed;
    for (const auto& e : client_->events())
        if (e.type == KeyPress && e.character) typed += e.character;
    EXPECT_EQ(typed, U"Gr\u00fc\u00dfe, na\u00efve \u03a9!");
}

// Escape pressed on the real keyboard stops a text before it goes in; the bar dismissed after
// the first run stops it there. Either way the sentence says how much the window received.
TEST_F(X11Desktop, TypingStopsAtEscapeOrWhenTheBarGoesAndSaysHowMuchWentIn) {
    auto [rx, ry] = client_->origin(red_);
    const std::string text(600, 'k');
    struct Case {
        const char* name;
        bool escape;             // pressed during the pause between the click and the text
        int current_checks;      // the observation stays current for this many looks
        std::size_t went_in;
        std::string reason;
    };
    const Case cases[] = {
        {"Escape", true, 1000, 0, "Escape was pressed"},
        // Looks: one before the plan is consumed, one before each run.
        {"the bar dismissed", false, 2, 256, "the bar was dismissed or opened"},
    };
    for (const auto& c : cases) {
        client_->clear();
        auto desk = action_desk();
        desk.sleep = [&](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
            if (!c.escape || d != 90ms) return;
            ::Display* other = XOpenDisplay(nullptr);
            const KeyCode escape = XKeysymToKeycode(other, XK_Escape);
            XTestFakeKeyEvent(other, escape, True, CurrentTime);
            XTestFakeKeyEvent(other, escape, False, CurrentTime);
            XSync(other, False);
            XCloseDisplay(other);
        };
        int looks = 0;
        desk.observation.check_current = [&](std::uint64_t) -> std::expected<void, std::string> {
            if (++looks > c.current_checks) return std::unexpected(std::string("expired"));
            return {};
        };
        auto inputs = inputs_at(Act::type, rx + 100, ry + 100);
        inputs.plan.text = text;
        auto outcome = interaction::run_action(desk, inputs);
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error(), fmt::format("The action stopped and may have sent input: typing stopped after {} of "
                                               "600 characters: {}. Ask again before retrying.",
                                               c.went_in, c.reason))
            << c.name;
        std::size_t received = 0;
        for (int i = 0; i < 100; ++i) {  // the client reads what the server holds for it
            std::this_thread::sleep_for(20ms);
            const auto events = client_->events();
            received = std::ranges::count_if(events, [](const Event& e) { return e.type == KeyPress && e.character == U'k'; });
            if (received >= c.went_in && i > 10) break;
        }
        EXPECT_EQ(received, c.went_in) << c.name;
    }
}

TEST_F(X11Desktop, ScrollNotchesArriveAsWheelButtons) {
    auto [bx, by] = client_->origin(blue_);
    auto inputs = inputs_at(Act::scroll, bx + 30, by + 30);
    inputs.plan.amount = 2;
    ASSERT_TRUE(interaction::run_action(action_desk(), inputs));
    inputs.plan.amount = -1;
    ASSERT_TRUE(interaction::run_action(action_desk(), inputs));
    const auto presses = [](const std::vector<Event>& events) {
        return std::ranges::count_if(events, [](const Event& e) { return e.type == ButtonPress; });
    };
    std::vector<unsigned int> wheel;
    for (const auto& e : client_->events_until([&](const auto& events) { return presses(events) >= 3; }))
        if (e.type == ButtonPress) wheel.push_back(e.button_or_key);
    EXPECT_EQ(wheel, (std::vector<unsigned int>{5, 5, 4}));

    // The service's largest amount arrives as the bounded number of notches, every one of them
    // (they go out in batches).
    client_->clear();
    inputs.plan.amount = std::numeric_limits<std::int32_t>::max();
    auto outcome = interaction::run_action(action_desk(), inputs);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->message.starts_with("scrolled 120")) << outcome->message;
    std::size_t down = 0, other = 0;
    for (const auto& e : client_->events_until([&](const auto& events) { return presses(events) >= 120; }))
        if (e.type == ButtonPress) ++(e.button_or_key == 5 ? down : other);
    EXPECT_EQ(down, 120u);
    EXPECT_EQ(other, 0u);
}

TEST_F(X11Desktop, DragPressesMovesWithTheButtonHeldAndReleasesAtTheDestination) {
    auto [rx, ry] = client_->origin(red_);
    auto inputs = inputs_at(Act::drag, rx + 40, ry + 40);
    const double tx = rx + 240, ty = ry + 140;
    inputs.plan.to = Box{ty - 4, tx - 4, ty + 4, tx + 4};
    auto outcome = interaction::run_action(action_desk(), inputs);
    ASSERT_TRUE(outcome) << outcome.error();
    auto events = client_->events();
    auto press = std::ranges::find_if(events, [](const Event& e) { return e.type == ButtonPress; });
    auto release = std::ranges::find_if(events, [](const Event& e) { return e.type == ButtonRelease; });
    ASSERT_NE(press, events.end());
    ASSERT_NE(release, events.end());
    EXPECT_EQ(press->x, 40);
    EXPECT_EQ(press->y, 40);
    EXPECT_EQ(release->x, 240);
    EXPECT_EQ(release->y, 140);
    const auto held_moves = std::count_if(press, release, [](const Event& e) {
        return e.type == MotionNotify && (e.state & Button1Mask);
    });
    EXPECT_GE(held_moves, 10);
    EXPECT_TRUE(button_released());
}

TEST_F(X11Desktop, RelativeMovesAreExactAndClosingReleasesAHeldButton) {
    platform::x11::X11Input input;
    {
        auto session = input.open();
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE((*session)->move_to(300, 300));
        ASSERT_TRUE((*session)->move_by(7, -3));
        ASSERT_TRUE((*session)->move_by(-150, 41));
        auto p = platform::x11::X11Pointer().read();
        EXPECT_EQ(p->x, 157);
        EXPECT_EQ(p->y, 338);
        ASSERT_TRUE((*session)->press(platform::MouseButton::left));
        EXPECT_TRUE(platform::x11::X11Pointer().read()->left);
    }  // dropped with the button down, as an action failing part-way would
    EXPECT_TRUE(button_released());
}

TEST_F(X11Desktop, WindowChecksSeeCoverAndMinimising) {
    auto d = desktop();
    auto red = capture::target_window(d, 0, {TargetKind::window, static_cast<std::uint32_t>(red_)});
    ASSERT_TRUE(red) << red.error();
    EXPECT_EQ(red->pid, fake_pid);
    auto [rx, ry] = client_->origin(red_);
    const capture::Point clear[] = {{static_cast<double>(rx + 10), static_cast<double>(ry + 10)}};
    EXPECT_TRUE(capture::check_target_uncovered(d, *red, clear));
    // A third window in front of the red one's centre.
    Window cover = client_->create(rx + 150, ry + 100, 120, 120, 0x00ff00, "Cover", "Cover");
    ASSERT_TRUE(client_->managed(cover));
    auto [gx, gy] = client_->origin(cover);
    const capture::Point covered[] = {{static_cast<double>(gx + 20), static_cast<double>(gy + 20)}};
    EXPECT_EQ(capture::check_target_uncovered(d, *red, covered).error(),
              "Another window covers the target control. Reveal it and ask again.");
    EXPECT_TRUE(client_->minimise(cover));
    EXPECT_TRUE(capture::check_target_uncovered(d, *red, covered));
}

// The list leaves out the desktop and tool windows without a title, and keeps minimised windows.
TEST_F(X11Desktop, TheListLeavesOutTheDesktopAndUntitledToolWindows) {
    Window palette = client_->create(600, 420, 220, 160, 0x336699, "Palette", "Palette");
    ASSERT_TRUE(client_->managed(palette));
    auto listed = [&] {
        auto list = platform::x11::X11Windows(own_pid).list_windows();
        return list && std::ranges::find(*list, palette) != list->end();
    };
    const struct {
        const char* type;
        const char* title;
        bool listed;
    } cases[] = {
        {"_NET_WM_WINDOW_TYPE_NORMAL", nullptr, true},
        {"_NET_WM_WINDOW_TYPE_UTILITY", "Palette", true},
        {"_NET_WM_WINDOW_TYPE_UTILITY", nullptr, false},
        {"_NET_WM_WINDOW_TYPE_TOOLTIP", nullptr, false},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", "Palette", false},
        {"_NET_WM_WINDOW_TYPE_NORMAL", "Palette", true},
    };
    for (const auto& c : cases) {
        client_->set_kind(palette, c.type, c.title);
        EXPECT_EQ(listed(), c.listed) << c.type << (c.title ? " with a title" : " without a title");
    }
    EXPECT_TRUE(client_->minimise(palette));
    EXPECT_TRUE(listed());
}

// An error that one holder of the kept connection caused and left unread is not the next
// holder's, whether it was still on its way or already in; the next holder's own error is its own.
TEST_F(X11Desktop, EachHolderOfTheKeptConnectionSeesOnlyItsOwnErrors) {
    constexpr ::Window missing = 0x7fffff0;
    auto leave_error = [](bool wait_for_it) {
        auto lease = platform::x11::kept_connection();
        ASSERT_TRUE(lease) << lease.error();
        if (wait_for_it) {
            XWindowAttributes attributes;
            EXPECT_FALSE(XGetWindowAttributes(lease->display(), missing, &attributes));
        } else {
            XMapWindow(lease->display(), missing);
            XFlush(lease->display());
        }
    };
    for (bool wait_for_it : {false, true}) {
        leave_error(wait_for_it);
        auto lease = platform::x11::kept_connection();
        ASSERT_TRUE(lease) << lease.error();
        EXPECT_EQ(lease->sync_error(), std::nullopt) << (wait_for_it ? "an error already in" : "an error on its way");
        XMapWindow(lease->display(), missing);
        EXPECT_NE(lease->sync_error(), std::nullopt);
    }
}

// A window that names no process is still an application window: the server tells whose it
// is, so it is chosen as the front window and a move of it is caught before acting.
TEST_F(X11Desktop, AWindowThatNamesNoProcessIsFoundThroughTheServer) {
    Window plain = client_->create(300, 460, 260, 180, 0x777777, "No pid", "Wish", false);
    ASSERT_TRUE(client_->managed(plain));
    const auto test_pid = static_cast<std::uint32_t>(::getpid());  // the client that made it
    platform::x11::X11Windows windows(own_pid);
    EXPECT_EQ(windows.pid(plain).value(), test_pid);
    EXPECT_EQ(windows.pid(red_).value(), fake_pid) << "the property is the first answer";

    // The window manager gave it the focus when it was mapped.
    std::optional<capture::FrontWindow> front;
    for (int i = 0; i < 100; ++i) {
        front = capture::frontmost_window(windows, own_pid);
        if (front && front->id == static_cast<std::uint32_t>(plain)) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(front);
    EXPECT_EQ(front->id, static_cast<std::uint32_t>(plain));
    EXPECT_EQ(front->pid, test_pid);

    auto d = desktop();
    auto target = capture::target_window(d, 0, {TargetKind::window, static_cast<std::uint32_t>(plain)});
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(target->pid, test_pid);
    ASSERT_TRUE(capture::verify_target_window(d, *target));
    auto [px, py] = client_->origin(plain);
    client_->move(plain, px + 30, py);
    std::string refused;
    for (int i = 0; i < 100 && refused.empty(); ++i) {
        if (auto checked = capture::verify_target_window(d, *target); !checked) refused = checked.error();
        else std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(refused, "The target window moved or resized. Ask again to refresh the action.");
}

// While no application has the focus, the window manager keeps it on a window of its own: that
// window is never taken for the application the user works in.
TEST_F(X11Desktop, TheWindowManagersFocusWindowIsNeverTheFrontWindow) {
    platform::x11::X11Windows windows(own_pid);
    Window own_window = 0;
    {
        auto lease = platform::x11::kept_connection();
        ASSERT_TRUE(lease) << lease.error();
        auto check = lease->cardinals(lease->root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        ASSERT_TRUE(check && !check->empty());
        own_window = static_cast<Window>(check->front());
        XSetInputFocus(lease->display(), own_window, RevertToPointerRoot, CurrentTime);
        XDeleteProperty(lease->display(), lease->root(), lease->atom("_NET_ACTIVE_WINDOW"));
        XSync(lease->display(), False);
    }

    EXPECT_FALSE(capture::is_app_window(windows, own_window, own_pid, false));
    auto front = capture::frontmost_window(windows, own_pid);
    ASSERT_TRUE(front);
    EXPECT_NE(front->id, static_cast<std::uint32_t>(own_window));
    auto listed = windows.list_windows();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(std::ranges::find(*listed, static_cast<platform::WindowHandle>(front->id)), listed->end())
        << "the front window is one the checks can find";
}

}  // namespace
}  // namespace kavri
