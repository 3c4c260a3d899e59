/*
 * Answers the platform's desktop calls from plain data that a test sets up. A counted call takes
 * the lock, writes its log entry, works out its answer from the scene or a scripted error, and
 * then goes through called(), which raises the call's count and runs the hooks set for that
 * number. The answer is fixed before the hooks run, so a change they make is seen from the next
 * call on. Input takes the same path through input_step(), with FakeSession updating the pointer
 * and the held buttons afterwards. The mutex is recursive, because hooks run under it and may call
 * back into the desktop.
 */
#include "fakes/fake_desktop.hpp"

#include <fmt/format.h>

#include <thread>

namespace kavri::fakes {

using platform::failure;

platform::RgbaImage flat_image(std::uint32_t w, std::uint32_t h, Colour colour) {
    platform::RgbaImage image{w, h, {}};
    // Widened before multiplying, as a 32-bit product would wrap: 65536 by 65536 would come to 0.
    // A 2 by 1 image takes 8 bytes, four for each pixel.
    image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        for (int k = 0; k < 4; ++k) image.pixels[i + k] = colour[k];
    return image;
}

namespace {

const char* button_name(platform::MouseButton b) { return b == platform::MouseButton::left ? "left" : "right"; }

// Keeps no state of its own: the pointer and the held buttons live in the desktop, where a test
// can still read them after the session has gone. It holds a plain reference, so the desktop must
// outlive it.
class FakeSession final : public platform::InputSession {
public:
    explicit FakeSession(FakeDesktop& desktop) : d_(desktop) {}
    ~FakeSession() override {
        std::lock_guard lock(d_.mutex);
        // Walks a copy, because the body erases from the real set. These releases are logged
        // directly, not through input_step(), so they raise no "release" count and a scripted
        // release failure cannot stop them.
        for (auto b : std::set(d_.held)) {
            d_.log.push_back(fmt::format("release {} (on close)", button_name(b)));
            d_.held.erase(b);
        }
        (void)d_.input_step("close", "close");
    }
    Result<void> move_to(std::int32_t x, std::int32_t y) override {
        auto r = d_.input_step("move_to", fmt::format("move_to {},{}", x, y));
        // The pointer moves only if the step succeeded. Hooks for this call have already run
        // inside input_step(), so they still see the old position.
        if (r) {
            std::lock_guard lock(d_.mutex);
            d_.pointer.x = x;
            d_.pointer.y = y;
        }
        return r;
    }
    Result<void> move_by(std::int32_t dx, std::int32_t dy) override {
        auto r = d_.input_step("move_by", fmt::format("move_by {},{}", dx, dy));
        if (r) {
            std::lock_guard lock(d_.mutex);
            // Relative to wherever the pointer is, with no clamping to a display: from 10,20 a
            // move by 5,-3 gives 15,17.
            d_.pointer.x += dx;
            d_.pointer.y += dy;
        }
        return r;
    }
    Result<void> click(platform::MouseButton b) override {
        return d_.input_step("click", fmt::format("click {}", button_name(b)));
    }
    Result<void> press(platform::MouseButton b) override {
        auto r = d_.input_step("press", fmt::format("press {}", button_name(b)));
        std::lock_guard lock(d_.mutex);
        d_.held.insert(b);  // a press that reports failure may still have gone through
        return r;
    }
    Result<void> release(platform::MouseButton b) override {
        auto r = d_.input_step("release", fmt::format("release {}", button_name(b)));
        // A failed release leaves the button in the held set, so the destructor will still let it
        // go.
        if (r) {
            std::lock_guard lock(d_.mutex);
            d_.held.erase(b);
        }
        return r;
    }
    Result<void> scroll(std::int32_t notches) override {
        return d_.input_step("scroll", fmt::format("scroll {}", notches));
    }
    Result<void> type_text(std::string_view text) override {
        return d_.input_step("type", fmt::format("type {}", text));
    }
    Result<bool> escape_pressed() override {
        std::lock_guard lock(d_.mutex);
        return d_.escape;
    }

private:
    FakeDesktop& d_;
};

}  // namespace

std::vector<std::string> FakeDesktop::input_log() const {
    static const std::set<std::string> steps{"open",  "move_to", "move_by", "click", "press",
                                             "release", "scroll", "type",   "close", "sleep"};
    std::lock_guard lock(mutex);
    std::vector<std::string> result;
    for (const auto& entry : log) {
        // Compares the first word, so "move_to 10,20" is kept and "grab display 1" is dropped. An
        // entry without a space, such as "open", is compared whole.
        if (steps.contains(entry.substr(0, entry.find(' ')))) result.push_back(entry);
    }
    return result;
}

// Counts run from the desktop's creation and never go back, so a hook for a number already reached
// does not fire. Several hooks for the same call and number run in the order they were added.
void FakeDesktop::after_call(std::string call, int n, std::function<void(FakeDesktop&)> change) {
    std::lock_guard lock(mutex);
    hooks_.emplace(std::pair{std::move(call), n}, std::move(change));
}

int FakeDesktop::calls(const std::string& call) const {
    std::lock_guard lock(mutex);
    auto found = counts_.find(call);
    return found == counts_.end() ? 0 : found->second;
}

// Expects the caller to hold the mutex.
void FakeDesktop::called(const std::string& call) {
    int n = ++counts_[call];
    auto [first, last] = hooks_.equal_range({call, n});
    // Copied out before any of them runs, so a change that adds further hooks cannot disturb the
    // range being walked.
    std::vector<std::function<void(FakeDesktop&)>> run;
    for (auto it = first; it != last; ++it) run.push_back(it->second);
    for (auto& change : run) change(*this);
}

// The reference points into the vector, so adding another window may invalidate it. Finish
// changing one window before adding the next, or look it up again with find().
FakeWindow& FakeDesktop::add_window(platform::WindowHandle handle, platform::WindowFrame frame, std::uint32_t pid) {
    std::lock_guard lock(mutex);
    FakeWindow w;
    w.handle = handle;
    w.frame = frame;
    w.pid = pid;
    windows_stack.push_back(std::move(w));
    return windows_stack.back();
}

platform::Display& FakeDesktop::add_display(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w,
                                            std::uint32_t h, bool primary) {
    std::lock_guard lock(mutex);
    platform::Display d;
    d.id = id;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    d.primary = primary;
    d.friendly_name = fmt::format("Monitor {}", id);
    d.device_name = fmt::format("DP-{}", id);
    displays_list.push_back(std::move(d));
    return displays_list.back();
}

// Takes no lock itself. Null means that the handle is not in the stack, which the facts and grabs
// report as a closed window, so a test closes a window by removing it from windows_stack.
FakeWindow* FakeDesktop::find(platform::WindowHandle handle) {
    for (auto& w : windows_stack)
        if (w.handle == handle) return &w;
    return nullptr;
}

Result<std::vector<platform::Display>> FakeDesktop::displays() {
    std::lock_guard lock(mutex);
    log.push_back("displays");
    Result<std::vector<platform::Display>> result =
        displays_error ? Result<std::vector<platform::Display>>(failure(*displays_error)) : displays_list;
    called("displays");
    return result;
}

Result<std::vector<platform::WindowHandle>> FakeDesktop::list_windows() {
    std::lock_guard lock(mutex);
    log.push_back("list_windows");
    Result<std::vector<platform::WindowHandle>> result{std::vector<platform::WindowHandle>{}};
    if (windows_error) {
        result = failure(*windows_error);
    } else {
        for (auto& w : windows_stack)
            if (w.listed) result->push_back(w.handle);
    }
    called("list_windows");
    return result;
}

// Includes windows whose `listed` is false, which list_windows() leaves out, so a test can have a
// window that covers others without being offered for capture.
Result<std::vector<platform::WindowHandle>> FakeDesktop::stack() {
    std::lock_guard lock(mutex);
    log.push_back("stack");
    Result<std::vector<platform::WindowHandle>> result{std::vector<platform::WindowHandle>{}};
    if (stack_error) {
        result = failure(*stack_error);
    } else {
        for (auto& w : windows_stack) result->push_back(w.handle);
    }
    called("stack");
    return result;
}

// Neither logged nor counted, so after_call() cannot hook it.
std::optional<platform::WindowHandle> FakeDesktop::foreground() {
    std::lock_guard lock(mutex);
    return foreground_window;
}

// Shared body for the facts about one window. A missing window is reported before any scripted
// error. The value is copied into `result` before called() runs, as a hook may change
// windows_stack and leave `w` dangling. `name` must be a string literal, since it is joined to the
// format text, and it is also the key for calls() and after_call(): app_name() counts as "app",
// exe_path() as "exe".
#define KAVRI_FAKE_FACT(name, member, error_member)                                    \
    std::lock_guard lock(mutex);                                                       \
    log.push_back(fmt::format(name " {}", window));                                    \
    FakeWindow* w = find(window);                                                      \
    Result<std::remove_cvref_t<decltype(FakeWindow::member)>> result{};                \
    if (!w) result = failure("the window has closed");                                 \
    else if (w->error_member) result = failure(*w->error_member);                      \
    else result = w->member;                                                           \
    called(name);                                                                      \
    return result;

Result<std::uint32_t> FakeDesktop::pid(platform::WindowHandle window) { KAVRI_FAKE_FACT("pid", pid, pid_error) }
Result<platform::WindowFrame> FakeDesktop::frame(platform::WindowHandle window) {
    KAVRI_FAKE_FACT("frame", frame, frame_error)
}
Result<bool> FakeDesktop::minimised(platform::WindowHandle window) {
    KAVRI_FAKE_FACT("minimised", minimised, minimised_error)
}
Result<std::string> FakeDesktop::app_name(platform::WindowHandle window) { KAVRI_FAKE_FACT("app", app, app_error) }
Result<std::string> FakeDesktop::title(platform::WindowHandle window) { KAVRI_FAKE_FACT("title", title, title_error) }
Result<std::string> FakeDesktop::exe_path(platform::WindowHandle window) { KAVRI_FAKE_FACT("exe", exe, exe_error) }
#undef KAVRI_FAKE_FACT

platform::WindowTraits FakeDesktop::traits(platform::WindowHandle window) {
    std::lock_guard lock(mutex);
    FakeWindow* w = find(window);
    // Has no way to report an error, so a closed window gets default traits.
    return w ? w->traits : platform::WindowTraits{};
}

Result<platform::RgbaImage> FakeDesktop::grab_display(const platform::Display& display) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex);
        delay = grab_delay;
    }
    // Sleeps without the lock, so other threads can use or change the desktop during a slow grab.
    // The log entry and the scene used are those from after the delay.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex);
    log.push_back(fmt::format("grab display {}", display.id));
    Result<platform::RgbaImage> result{platform::RgbaImage{}};
    if (grab_error) {
        result = failure(*grab_error);
    } else {
        // An override wins over the display's own size, and a display with no size counts as 0,
        // giving an empty image. The display is taken as passed and is not looked up in
        // displays_list.
        const std::uint32_t w = grab_size_override_w.value_or(display.width.value_or(0));
        const std::uint32_t h = grab_size_override_h.value_or(display.height.value_or(0));
        auto colour = display_colours.contains(display.id) ? display_colours[display.id] : Colour{30, 60, 90, 255};
        result = painter ? painter("display", display.id, w, h) : flat_image(w, h, colour);
    }
    // Display and window grabs share this count, so after_call("grab", 2, ...) fires on the second
    // grab of either kind.
    called("grab");
    return result;
}

Result<platform::RgbaImage> FakeDesktop::grab_window(platform::WindowHandle window) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex);
        delay = grab_delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex);
    log.push_back(fmt::format("grab window {}", window));
    Result<platform::RgbaImage> result{platform::RgbaImage{}};
    FakeWindow* w = find(window);
    // The desktop-wide error comes first, then a missing window, then the window's own error.
    if (grab_error) {
        result = failure(*grab_error);
    } else if (!w) {
        result = failure("the window has closed");
    } else if (w->grab_error) {
        result = failure(*w->grab_error);
    } else {
        const std::uint32_t width = grab_size_override_w.value_or(w->frame.width);
        const std::uint32_t height = grab_size_override_h.value_or(w->frame.height);
        result = painter ? painter("window", platform::window_id(window), width, height)
                         : flat_image(width, height, w->colour);
    }
    called("grab");
    return result;
}

Result<void> FakeDesktop::input_step(const std::string& step, const std::string& entry) {
    std::lock_guard lock(mutex);
    log.push_back(entry);
    const int n = ++counts_[step];
    Result<void> result{};
    if (auto f = input_failures.find(step); f != input_failures.end()) {
        auto from = input_fail_from.find(step);
        // Without an entry in input_fail_from, every call of a scripted step fails. With "click"
        // set to 3, clicks 1 and 2 succeed and the third and later ones fail. The step is logged
        // either way.
        if (from == input_fail_from.end() || n >= from->second) result = failure(f->second);
    }
    // On the third click the count goes from 2 to 3 for the check above, back to 2 here, and to 3
    // again in called(), which then finds the hooks for call 3.
    counts_[step] = n - 1;  // called() counts it again
    called(step);
    return result;
}

Result<std::unique_ptr<platform::InputSession>> FakeDesktop::open() {
    auto opened = input_step("open", "open");
    // A failed open creates no session, so no "close" entry follows it in the log.
    if (!opened) return failure(opened.error());
    std::unique_ptr<platform::InputSession> session = std::make_unique<FakeSession>(*this);
    return session;
}

Result<platform::PointerState> FakeDesktop::read() {
    std::lock_guard lock(mutex);
    // Logged but not passed to called(), so calls("pointer") stays 0 and hooks do not apply to it.
    log.push_back("pointer");
    if (pointer_error) return failure(*pointer_error);
    return pointer;
}

}  // namespace kavri::fakes
