#include "learning/answer_stream.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using kavri::learning::AnswerStream;
using kavri::learning::LineSplitter;
using kavri::service::ServiceError;

std::vector<std::string> split_all(const std::vector<std::string_view>& pieces, std::string* tail = nullptr) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (auto piece : pieces) splitter.feed(piece, [&](std::string_view line) { lines.emplace_back(line); });
    if (tail) *tail = std::string(splitter.tail());
    return lines;
}

TEST(LineSplitter, CutsAtLineFeedsWhateverThePieces) {
    std::string tail;
    EXPECT_EQ(split_all({"a\nb", "c\n\n", "d\r\ne"}, &tail), (std::vector<std::string>{"a", "bc", "", "d\r"}));
    EXPECT_EQ(tail, "e");
    EXPECT_EQ(split_all({"", "\n", ""}, &tail), (std::vector<std::string>{""}));
    EXPECT_EQ(tail, "");
    EXPECT_EQ(split_all({"no line feed"}, &tail), std::vector<std::string>{});
    EXPECT_EQ(tail, "no line feed");
}

TEST(LineSplitter, StopsAtALineLongerThanItsBound) {
    struct Case {
        std::vector<std::string_view> pieces;
        std::vector<std::string> lines;
        bool overflowed;
    };
    const Case cases[] = {
        {{"abcd\n", "ab"}, {"abcd"}, false},
        {{"ab", "cd", "\nx"}, {"abcd"}, false},
        {{"abcd"}, {}, false},
        {{"abcde"}, {}, true},
        {{"ab", "cd", "e\nok\n"}, {}, true},
        {{"ok\nabcdef\nlater\n"}, {"ok"}, true},
    };
    for (const auto& c : cases) {
        LineSplitter splitter(4);
        std::vector<std::string> lines;
        bool taken = true;
        for (auto piece : c.pieces) taken = splitter.feed(piece, [&](std::string_view l) { lines.emplace_back(l); }) && taken;
        EXPECT_EQ(lines, c.lines) << c.pieces.front();
        EXPECT_EQ(splitter.overflowed(), c.overflowed) << c.pieces.front();
        EXPECT_EQ(taken, !c.overflowed) << c.pieces.front();
        if (c.overflowed) EXPECT_EQ(splitter.tail(), "");
    }
}

std::string done(const char* label) {
    return std::string(R"({"type":"done","result":{"found":true,"confidence":0.5,"note":"","rejected":[],)"
                       R"("model_size":[100,50],"timing":{"model_s":1,"total_s":2},"say":"here","label":")") +
           label + "\"}}";
}
const std::string kRing = R"({"type":"ring","highlight":{"label":"Save","box":[1,2,3,4]},"model_size":[100,50]})";

struct Outcome {
    std::vector<std::string> says;
    std::vector<std::string> rings;
    std::string result;  // "found:<label>", "status:<detail>:<code>", "incomplete", "unreachable"

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string describe(const std::expected<kavri::learning::GroundRes, ServiceError>& end) {
    if (end) return "found:" + end->label;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ServiceError::Status>) return "status:" + e.message + ":" + std::to_string(e.status);
            else if constexpr (std::is_same_v<E, ServiceError::Incomplete>) return "incomplete";
            else if constexpr (std::is_same_v<E, ServiceError::Unreachable>) return "unreachable";
            else return "auth";
        },
        end.error().kind);
}

// Feeds `body` in pieces of the given sizes (0: whole), then ends it normally or breaks it off.
Outcome run(const std::string& body, std::size_t piece, bool broken = false) {
    Outcome out;
    AnswerStream stream({[&](const std::string& text) { out.says.push_back(text); },
                         [&](const kavri::wire::Early& e) {
                             out.rings.push_back(e.highlight.label + "@" + std::to_string(e.model_size.width));
                         }});
    if (piece == 0) piece = body.size() + 1;
    for (std::size_t at = 0; at < body.size(); at += piece) stream.feed(std::string_view(body).substr(at, piece));
    out.result = broken ? describe(std::unexpected(AnswerStream::broken())) : describe(stream.finish());
    return out;
}

TEST(AnswerStream, LineProtocolCases) {
    struct Case {
        const char* name;
        std::string body;
        bool broken;
        Outcome want;
    };
    const std::string say1 = R"({"type":"say","text":"Looking"})";
    const std::string say2 = R"({"type":"say","text":" at it…","extra":1})";
    const Case cases[] = {
        {"says, a ring and done", say1 + "\n" + say2 + "\n" + kRing + "\n" + done("A") + "\n", false,
         {{"Looking", " at it…"}, {"Save@100"}, "found:A"}},
        {"no final line feed", say1 + "\n" + done("A"), false, {{"Looking"}, {}, "incomplete"}},
        {"no final line feed after an error", R"({"type":"error","detail":"Busy."})" "\n" + done("A"), false,
         {{}, {}, "status:Busy.:502"}},
        {"CR LF", say1 + "\r\n" + kRing + "\r\n" + done("A") + "\r\n", false, {{"Looking"}, {"Save@100"}, "found:A"}},
        {"bad lines skipped", "\n\r\nnot json\n[1,2]\n\"say\"\n{\"type\":\"SAY\",\"text\":\"x\"}\n{\"type\":3}\n" + say1 +
                                  "\n{\"type\":\"say\"}\n{\"type\":\"say\",\"text\":7}\n" + done("A") + "\n",
         false, {{"Looking"}, {}, "found:A"}},
        {"two done lines: the second wins", done("A") + "\n" + done("B") + "\n", false, {{}, {}, "found:B"}},
        {"a later done without result clears it", done("A") + "\n{\"type\":\"done\"}\n", false, {{}, {}, "incomplete"}},
        {"an unreadable done clears it", done("A") + "\n{\"type\":\"done\",\"result\":{\"found\":true}}\n", false,
         {{}, {}, "incomplete"}},
        {"error then done: the result", R"({"type":"error","detail":"Busy."})" "\n" + done("A") + "\n", false,
         {{}, {}, "found:A"}},
        {"error alone: status 502", R"({"type":"error","detail":"Busy."})" "\n", false, {{}, {}, "status:Busy.:502"}},
        {"a non-string detail clears the earlier one",
         R"({"type":"error","detail":"Busy."})" "\n" R"({"type":"error","detail":5})" "\n", false, {{}, {}, "incomplete"}},
        {"a cut after done", done("A") + "\n", true, {{}, {}, "unreachable"}},
        {"rings without highlight or model_size draw nothing",
         R"({"type":"ring","model_size":[1,1]})" "\n" R"({"type":"ring","highlight":{"label":"x","box":[1,2,3,4]}})" "\n",
         false, {{}, {}, "incomplete"}},
        {"empty body", "", false, {{}, {}, "incomplete"}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {0, 1, 2, 7, 64}) {
            EXPECT_EQ(run(c.body, piece, c.broken), c.want) << c.name << " (pieces of " << piece << ")";
        }
    }
}

TEST(AnswerStream, ActsOnEachLineBeforeTheNextPieceArrives) {
    std::vector<std::string> says;
    AnswerStream stream({[&](const std::string& t) { says.push_back(t); }, {}});
    stream.feed(R"({"type":"say","text":"one"})" "\n" R"({"type":"say",)");
    EXPECT_EQ(says, std::vector<std::string>{"one"});
    stream.feed(R"("text":"two"})" "\n");
    EXPECT_EQ(says, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
