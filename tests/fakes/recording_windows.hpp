#pragma once

// A recording fake of the bar and overlay's window layer: windows, the window system, the event
// sink, the shortcut registrar and an inline poster, all writing to one journal so that a test
// states what happened, in which order, with which payload bytes.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "windows/ui_windows.hpp"

namespace kavri::fakes {

using Journal = std::vector<std::string>;

// A window that is open for as long as it exists. Its changing calls go through call(), which
// writes the journal line and then refuses or applies the change; queries leave no line.
class JournalWindow final : public shell::Window {
public:
    JournalWindow(std::string label, unsigned long xid, Journal& journal)
        : label_(std::move(label)), xid_(xid), journal_(journal) {}

    bool visible = false;
    bool focused = false;
    shell::PhysicalPosition where{};
    shell::PhysicalSize extent{100, 100};
    double scale = 1.0;
    // Holds bare call names without arguments: "set_position" refuses a move to any place.
    std::set<std::string> refuse;  // calls that fail with "refused <call>"

    const std::string& label() const override { return label_; }
    bool is_open() const override { return true; }
    std::expected<void, std::string> show() override { return call("show", [&] { visible = focused = true; }); }
    std::expected<void, std::string> show_inactive() override { return call("show_inactive", [&] { visible = true; }); }
    std::expected<void, std::string> hide() override { return call("hide", [&] { visible = focused = false; }); }
    std::expected<void, std::string> focus() override { return call("focus", [&] { focused = true; }); }
    bool is_visible() const override { return visible; }
    bool is_focused() const override { return focused; }
    shell::PhysicalPosition position() const override { return where; }
    shell::PhysicalSize size() const override { return extent; }
    std::expected<void, std::string> set_position(shell::PhysicalPosition p) override {
        // The bare name is passed apart from the text, so `refuse` matches whatever the
        // coordinates are. For the window "main" the line reads "main: set_position 10,20".
        return call(fmt::format("set_position {},{}", p.x, p.y), [&] { where = p; }, "set_position");
    }
    std::expected<void, std::string> set_size(shell::PhysicalSize s) override {
        return call(fmt::format("set_size {}x{}", s.width, s.height), [&] { extent = s; }, "set_size");
    }
    std::expected<void, std::string> set_always_on_top(bool on) override {
        return call(fmt::format("set_always_on_top {}", on), [] {}, "set_always_on_top");
    }
    double scale_factor() const override { return scale; }
    std::expected<void, std::string> set_ignore_cursor_events(bool on) override {
        return call(fmt::format("set_ignore_cursor_events {}", on), [] {}, "set_ignore_cursor_events");
    }
    std::expected<void, std::string> set_focusable(bool on) override {
        return call(fmt::format("set_focusable {}", on), [] {}, "set_focusable");
    }
    std::expected<void, std::string> set_visible_on_all_workspaces(bool on) override {
        return call(fmt::format("set_visible_on_all_workspaces {}", on), [] {}, "set_visible_on_all_workspaces");
    }
    std::expected<void, std::string> start_dragging() override { return call("start_dragging", [] {}); }
    // With a rectangle the line ends in its four numbers, as in "page_drawn 0 0 640 80"; without
    // one it is the bare word. The interface returns nothing, so the result of call() is dropped.
    void page_drawn(std::optional<std::array<int, 4>> opaque) override {
        (void)call(opaque ? fmt::format("page_drawn {}", fmt::join(*opaque, " ")) : std::string("page_drawn"), [] {});
    }
    void veil_next_show() override { (void)call("veil_next_show", [] {}); }
    unsigned long x11_window() const override { return xid_; }

private:
    template <class F>
    std::expected<void, std::string> call(std::string what, F apply, std::string name = {}) {
        // Calls without arguments pass no name, since their text already is the name.
        if (name.empty()) name = what;
        // Written before the refusal is looked up, so a refused call is in the journal too, while
        // the fields keep their old values.
        journal_.push_back(label_ + ": " + what);
        if (refuse.contains(name)) return std::unexpected("refused " + name);
        apply();
        return {};
    }
    std::string label_;
    unsigned long xid_;
    // A reference, not a copy: the journal must outlive the window.
    Journal& journal_;
};

// Answers questions about the desktop from public fields that a test fills in. Only activate() and
// the two style calls write to the journal.
class JournalSystem final : public shell::WindowSystem {
public:
    explicit JournalSystem(Journal& journal) : journal_(journal) {}

    unsigned long active = 0;
    std::map<unsigned long, std::uint32_t> pids;
    std::set<unsigned long> existing;
    std::optional<shell::DesktopRect> pointer_at = shell::DesktopRect{10, 10, 0, 0};
    std::vector<shell::MonitorInfo> monitors{{0, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};

    unsigned long active_window() const override { return active; }
    std::optional<std::uint32_t> window_pid(unsigned long w) const override {
        auto found = pids.find(w);
        if (found == pids.end()) return std::nullopt;
        return found->second;
    }
    bool window_exists(unsigned long w) const override { return existing.contains(w); }
    void activate(unsigned long w) override {
        journal_.push_back(fmt::format("system: activate {:#x}", w));
        // Later active_window() calls see the change. The id is not looked up in `existing`, so
        // any value is accepted.
        active = w;
    }
    std::optional<shell::DesktopRect> pointer() const override { return pointer_at; }
    std::optional<shell::MonitorInfo> monitor_at(int x, int y) const override {
        for (const auto& m : monitors) {
            // The right and bottom edges are exclusive, so adjoining monitors never both claim a
            // point: on the default monitor x = 1919 is inside and x = 1920 is not.
            if (x >= m.monitor.x && x < m.monitor.x + m.monitor.w && y >= m.monitor.y && y < m.monitor.y + m.monitor.h) return m;
        }
        if (monitors.empty()) return std::nullopt;
        // A point outside them all falls back to the first monitor; nothing is returned only when
        // the list is empty.
        return monitors.front();
    }
    std::optional<shell::MonitorInfo> monitor_of(const shell::DesktopRect& r) const override {
        // The centre decides: a rectangle at x = 1900 with width 100 has its centre at 1950, so it
        // belongs to a monitor that starts at 1920.
        return monitor_at(r.x + r.w / 2, r.y + r.h / 2);
    }
    void style_tool_window(shell::Window& w) override { journal_.push_back("system: tool window " + w.label()); }
    void style_overlay_popup(shell::Window& w) override { journal_.push_back("system: popup " + w.label()); }
    // This call and the next leave no trace, so the journal cannot show whether they were made.
    void raise(shell::Window&) override {}
    void keep_popup_under(shell::Window&, shell::Window&) override {}

private:
    Journal& journal_;
};

// Records "event <label> <name> <payload bytes>".
class JournalEvents final : public app::EventSink {
public:
    explicit JournalEvents(Journal& journal) : journal_(journal) {}
    bool send(std::string_view label, std::string_view event, std::string json_text) override {
        journal_.push_back(fmt::format("event {} {} {}", label, event, json_text));
        // Reports success for any label, whether or not a window has it.
        return true;
    }

private:
    Journal& journal_;
};

// Keeps the accepted shortcuts as text, so two that to_string() writes alike count as the same
// one.
class JournalShortcuts final : public shell::Shortcuts {
public:
    explicit JournalShortcuts(Journal& journal) : journal_(journal) {}
    bool refuse = false;
    std::set<std::string> registered;
    std::expected<void, std::string> register_shortcut(const shell::Shortcut& s) override {
        journal_.push_back("shortcut: register " + shell::to_string(s));
        // The attempt is already in the journal, but a refused shortcut does not enter
        // `registered`.
        if (refuse) return std::unexpected(std::string("held by another program"));
        registered.insert(shell::to_string(s));
        return {};
    }
    bool is_registered(const shell::Shortcut& s) const override { return registered.contains(shell::to_string(s)); }
    std::expected<void, std::string> unregister(const shell::Shortcut& s) override {
        journal_.push_back("shortcut: unregister " + shell::to_string(s));
        // Removing a shortcut that is not held changes nothing and still succeeds.
        registered.erase(shell::to_string(s));
        return {};
    }

private:
    Journal& journal_;
};

// The test thread is the UI thread.
class InlinePoster final : public shell::Poster {
public:
    // The task has finished by the time post() returns, so its journal lines come before anything
    // the caller logs next. A task that posts another runs it nested, inside itself.
    bool post(shell::Task task) override {
        task();
        return true;
    }
    bool is_ui_thread() const override { return true; }
};

// Everything wired together: a bar (0xB0), an overlay (0x0E) and a main window (0x3A).
struct RecordingWindows {
    // Declared first because the members below keep references to it: members are built in this
    // order and destroyed in reverse.
    Journal journal;
    std::map<std::string, std::unique_ptr<JournalWindow>> windows;
    JournalSystem system{journal};
    JournalEvents events{journal};
    JournalShortcuts shortcuts{journal};
    InlinePoster poster;
    SessionState session;
    app::BarData bar;
    std::FILE* errors = nullptr;
    // The label is looked up on each call, so a window removed or added later is noticed. The
    // lambda holds `this` and the other fields refer to members, so `ui` is tied to this very
    // object.
    app::UiWindows ui{.window = [this](std::string_view label) -> shell::Window* {
                          auto found = windows.find(std::string(label));
                          return found == windows.end() ? nullptr : found->second.get();
                      },
                      .system = system,
                      .events = events,
                      .session = session,
                      .shortcuts = shortcuts,
                      .poster = poster,
                      .bar = bar,
                      .own_pid = 4242};

    RecordingWindows() {
        add("spotlight", 0xB0);
        add("overlay", 0x0E);
        add("main", 0x3A);
        errors = std::tmpfile();
        // Error text goes to a temporary file, where error_output() can read it back.
        ui.errors = errors;
        ui.show_coach = [this](std::uint64_t id) -> app::Outcome {
            journal.push_back(fmt::format("coach {}", id));
            return {};
        };
    }
    ~RecordingWindows() {
        // Closing a file from tmpfile() also deletes it.
        if (errors != nullptr) std::fclose(errors);
    }
    JournalWindow& add(const std::string& label, unsigned long xid) {
        auto& w = windows[label];
        // Adding a label again destroys the earlier window, so references to it from add() or
        // window() are then dangling.
        w = std::make_unique<JournalWindow>(label, xid, journal);
        return *w;
    }
    // An unknown label throws here, whereas the lookup given to `ui` returns null.
    JournalWindow& window(const std::string& label) { return *windows.at(label); }
    void remove(const std::string& label) { windows.erase(label); }
    // The journal since the last take.
    Journal take() { return std::exchange(journal, {}); }
    std::string error_output() const {
        // Flushing and rewinding let the stream switch from writing to reading. Each call returns
        // the whole text from the start, not just what is new.
        std::fflush(errors);
        std::rewind(errors);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, errors) != nullptr) text += buffer;
        // Back to the end, so that later errors are added after the text just read.
        std::fseek(errors, 0, SEEK_END);
        return text;
    }
};

}  // namespace kavri::fakes
