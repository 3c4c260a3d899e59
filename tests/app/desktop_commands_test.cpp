/*
 * Registers the desktop listing and restart commands in a real command table, dispatches them by
 * name and compares the collected replies. The replies are read as soon as dispatch returns, with
 * no waiting, so these commands have to answer before dispatch comes back. A fake desktop and a
 * counting restart function stand in for the real effects.
 */
#include "app/desktop_commands.hpp"

#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_desktop.hpp"

namespace {

using kavri::app::Answer;
using kavri::app::CommandTable;

// The callback from fn() captures this, so the object must outlive the dispatch and stay where it
// is once fn() has been called.
struct Replies {
    std::vector<Answer> answers;
    kavri::app::ReplyFn fn() {
        return [this](Answer a) { answers.push_back(std::move(a)); };
    }
};

TEST(DesktopCommands, ListTheDesktopAsItIsAtEachCall) {
    kavri::app::Runtime runtime(1, 1);
    CommandTable table(runtime);
    auto fake = std::make_shared<kavri::fakes::FakeDesktop>();
    const auto desktop = kavri::fakes::desktop_of(fake);
    kavri::app::add_desktop_commands(table, desktop);

    Replies empty;
    ASSERT_TRUE(table.dispatch({"targets", "spotlight", nullptr}, empty.fn()));
    ASSERT_EQ(empty.answers.size(), 1U);
    ASSERT_TRUE(empty.answers[0]);
    EXPECT_EQ(*empty.answers[0], nlohmann::json::array());

    // The display appears after the commands were registered and after a first empty listing, so a
    // list stored at either moment would fail the size check below.
    fake->add_display(1, 0, 0, 1920, 1080, true);
    struct Case {
        const char* name;
        const char* first_key;
    };
    for (const Case c : {Case{"targets", "target"}, Case{"recording_sources", "id"}}) {
        Replies one;
        ASSERT_TRUE(table.dispatch({c.name, kavri::app::windows_for(c.name).front(), nullptr}, one.fn())) << c.name;
        ASSERT_EQ(one.answers.size(), 1U) << c.name;
        ASSERT_TRUE(one.answers[0]) << one.answers[0].error();
        const auto value = one.answers[0]->value();
        ASSERT_EQ(value.size(), 1U) << c.name;
        // The record's own text: its first declared key comes first.
        EXPECT_TRUE(one.answers[0]->text().starts_with(std::string("[{\"") + c.first_key + "\":")) << *one.answers[0];
        EXPECT_EQ(value[0]["primary"], true) << c.name;
    }
}

TEST(RestartCommand, WritesNoAnswerWhenTheRestartHappensAndTheSentenceWhenItCannot) {
    kavri::app::Runtime runtime(1, 1);
    struct Case {
        kavri::app::Restart restart;
        std::vector<Answer> answers;
    };
    int restarts = 0;
    // For the restart that works the expected list is empty: no reply is sent at all, not even a
    // null one.
    const Case cases[] = {
        {[&]() -> std::expected<void, std::string> { ++restarts; return {}; }, {}},
        {[]() -> std::expected<void, std::string> { return std::unexpected(std::string("no program to start")); },
         {std::unexpected(std::string("no program to start"))}},
    };
    for (const auto& c : cases) {
        CommandTable table(runtime);
        kavri::app::add_restart_command(table, c.restart);
        Replies replies;
        ASSERT_TRUE(table.dispatch({"restart_app", "main", nullptr}, replies.fn()));
        EXPECT_EQ(replies.answers, c.answers);
    }
    // Two dispatches ran and the second uses the failing function, so the working one was called
    // exactly once.
    EXPECT_EQ(restarts, 1);
}

}  // namespace
