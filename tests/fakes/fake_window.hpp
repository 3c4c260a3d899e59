/*
 * Stands in for a real window in tests: its state sits in plain public fields that a test may set
 * before a call and read after it. Calls that would alter the window go through change(), which
 * logs the call's text, then either fails or runs a small lambda on the fields. Queries read the
 * fields directly and add nothing to the log. Nothing here is locked, so calls from several
 * threads need ordering from outside.
 */
#pragma once

// A fake shell::Window: keeps the state it is given and records every call in order.
#include "shell/window.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace kavri::fakes {

class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(std::string label, unsigned long x11_id = 0x400001) : label_(std::move(label)), id_(x11_id) {}

    std::vector<std::string> calls;  // "show", "set_position 10,20", ...
    bool open = true;
    bool visible = false;
    bool focused = false;
    shell::PhysicalPosition where{};
    shell::PhysicalSize extent{100, 100};
    double scale = 1.0;
    std::string fail_with;  // when set, every changing call fails with it

    const std::string& label() const override { return label_; }
    bool is_open() const override { return open; }
    // Showing also takes the focus, while show_inactive() leaves `focused` as it was.
    std::expected<void, std::string> show() override { return change("show", [&] { visible = focused = true; }); }
    std::expected<void, std::string> show_inactive() override { return change("show_inactive", [&] { visible = true; }); }
    std::expected<void, std::string> hide() override { return change("hide", [&] { visible = focused = false; }); }
    std::expected<void, std::string> focus() override { return change("focus", [&] { focused = true; }); }
    bool is_visible() const override { return visible; }
    bool is_focused() const override { return focused; }
    shell::PhysicalPosition position() const override { return where; }
    shell::PhysicalSize size() const override { return extent; }
    std::expected<void, std::string> set_position(shell::PhysicalPosition p) override {
        return change(fmt::format("set_position {},{}", p.x, p.y), [&] { where = p; });
    }
    std::expected<void, std::string> set_size(shell::PhysicalSize s) override {
        return change(fmt::format("set_size {}x{}", s.width, s.height), [&] { extent = s; });
    }
    std::expected<void, std::string> set_always_on_top(bool on) override {
        // No field holds this flag, nor those of the similar setters below, so a test can see the
        // value only in `calls`.
        return change(fmt::format("set_always_on_top {}", on), [] {});
    }
    double scale_factor() const override { return scale; }
    std::expected<void, std::string> set_ignore_cursor_events(bool on) override {
        return change(fmt::format("set_ignore_cursor_events {}", on), [] {});
    }
    std::expected<void, std::string> set_focusable(bool on) override {
        return change(fmt::format("set_focusable {}", on), [] {});
    }
    std::expected<void, std::string> set_visible_on_all_workspaces(bool on) override {
        return change(fmt::format("set_visible_on_all_workspaces {}", on), [] {});
    }
    std::expected<void, std::string> start_dragging() override { return change("start_dragging", [] {}); }
    // The id is given out only while the window is open; after that the answer is 0.
    unsigned long x11_window() const override { return open ? id_ : 0; }

private:
    template <class F>
    std::expected<void, std::string> change(std::string call, F apply) {
        // Logged before the checks, so a call that fails still shows up in `calls`.
        calls.push_back(std::move(call));
        // This error wins over the closed one: with fail_with "busy" and `open` false the caller
        // gets "busy". Either way the fields stay untouched.
        if (!fail_with.empty()) return std::unexpected(fail_with);
        if (!open) return std::unexpected(fmt::format("The window {} is closed.", label_));
        apply();
        return {};
    }

    std::string label_;
    unsigned long id_;
};

}  // namespace kavri::fakes
