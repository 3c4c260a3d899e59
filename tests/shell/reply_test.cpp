/*
 * Checks that a Reply and its copies together pass on one Answer: eight threads race to answer, a
 * late error is refused, and a reply dropped unanswered sends an error that names its command.
 */
#include "shell/invocation.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using kavri::shell::Answer;
using kavri::shell::Reply;

TEST(Reply, AnswersExactlyOnceFromAnyThreadAndADroppedReplyStillAnswers) {
    // The send function runs on whichever racer wins, so the list is locked there; it is read
    // after the joins.
    std::mutex mutex;
    std::vector<Answer> sent;
    const auto send = [&](Answer a) {
        std::lock_guard lock(mutex);
        sent.push_back(std::move(a));
    };
    {
        Reply reply("ask", send);
        std::vector<std::thread> racers;
        for (int i = 0; i < 8; ++i) racers.emplace_back([reply, i] { reply.ok(i); });
        for (auto& t : racers) t.join();
        EXPECT_TRUE(reply.answered());
        EXPECT_FALSE(reply.error("too late"));
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].has_value());

    sent.clear();
    { Reply dropped("sign_in", send); Reply copy = dropped; }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].error(), "Command sign_in ended without an answer.");
}

}  // namespace
