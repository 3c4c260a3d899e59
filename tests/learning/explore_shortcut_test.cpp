/*
 * Checks that giving up the explore shortcut unregisters Alt+E only if it is held, leaves other
 * shortcuts alone and lets a refusal pass.
 */
#include "learning/explore_shortcut.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/shortcut_handler.hpp"

namespace {

// Keeps the held shortcuts in a vector and logs each attempt to unregister before deciding on it,
// so refused attempts show up in `calls` while the shortcut stays held.
struct FakeShortcuts : kavri::shell::Shortcuts {
    std::vector<kavri::shell::Shortcut> held;
    std::vector<std::string> calls;
    bool refuse = false;
    std::expected<void, std::string> register_shortcut(const kavri::shell::Shortcut& s) override {
        held.push_back(s);
        return {};
    }
    bool is_registered(const kavri::shell::Shortcut& s) const override {
        return std::find(held.begin(), held.end(), s) != held.end();
    }
    std::expected<void, std::string> unregister(const kavri::shell::Shortcut& s) override {
        calls.push_back("unregister " + kavri::shell::to_string(s));
        if (refuse) return std::unexpected(std::string("refused"));
        std::erase(held, s);
        return {};
    }
};

TEST(ReleaseExploreShortcut, UnregistersAltEOnlyWhenHeld) {
    FakeShortcuts s;
    kavri::learning::release_explore_shortcut(s);
    EXPECT_TRUE(s.calls.empty());
    (void)s.register_shortcut(kavri::app::kBarShortcut);
    (void)s.register_shortcut(kavri::app::kExplainShortcut);
    // The refused attempt is logged but leaves Alt+E held, so the next call finds it and tries
    // again. That is why two entries are expected.
    s.refuse = true;
    kavri::learning::release_explore_shortcut(s);  // a refusal is dropped
    s.refuse = false;
    kavri::learning::release_explore_shortcut(s);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"unregister Alt+E", "unregister Alt+E"}));
    EXPECT_EQ(s.held, std::vector<kavri::shell::Shortcut>{kavri::app::kBarShortcut});
}

}  // namespace
