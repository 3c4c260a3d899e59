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
