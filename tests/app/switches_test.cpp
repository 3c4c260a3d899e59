/*
 * Checks that a switch counts just when a whole argument equals it, case included, and that one
 * diagnostic is picked by rank rather than by position. The table rows pass argument lists of
 * their own. One test instead uses the overload that reads the arguments of the running process,
 * so its result depends on how the test binary was started.
 */
#include "app/switches.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(HasSwitch, MatchesWholeArgumentsOnly) {
    struct Case {
        std::vector<const char*> args;
        std::string_view name;
        bool expected;
    };
    const Case cases[] = {
        {{"kavri", "--list"}, "--list", true},
        {{"kavri", "--list=1"}, "--list", false},
        {{"kavri", "--LIST"}, "--list", false},
        {{"kavri", "-list"}, "--list", false},
        {{"--list"}, "--list", true},  // the program path counts too
        {{"kavri"}, "--list", false},
        {{"kavri", "x", "--ring"}, "--ring", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kavri::app::has_switch(c.args, c.name), c.expected) << c.name << " in " << c.args.back();
    }
}

}  // namespace

namespace {

TEST(HasSwitch, ReadsTheProcessCommandLine) {
    const auto args = kavri::app::command_line();
    ASSERT_FALSE(args.empty());
    // The first argument is the one value certain to be present under a test runner, so it proves
    // a match without passing extra flags.
    EXPECT_TRUE(kavri::app::has_switch(args.front())) << "the program path counts";
    EXPECT_FALSE(kavri::app::has_switch("--no-such-switch-given"));
}

TEST(DiagnosticSwitch, ActCheckWinsOverList) {
    using kavri::app::Diagnostic;
    struct Case {
        std::vector<const char*> args;
        Diagnostic expected;
    };
    const Case cases[] = {
        {{"kavri", "--list", "--act-check"}, Diagnostic::ActCheck},
        {{"kavri", "--act-check", "--list"}, Diagnostic::ActCheck},
        {{"kavri", "--list", "--ring"}, Diagnostic::List},
        {{"kavri", "--ring"}, Diagnostic::None},
        {{"kavri", "--Act-Check", "-list", "--list=all"}, Diagnostic::None},
    };
    // The label reads c.args[1], so a new row needs at least one argument after the program.
    for (const auto& c : cases) EXPECT_EQ(kavri::app::diagnostic_switch(c.args), c.expected) << c.args[1];
}

}  // namespace
