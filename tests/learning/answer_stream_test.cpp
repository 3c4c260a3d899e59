/*
 * Checks how a line-by-line JSON answer is read, at two levels: a splitter that cuts arriving
 * pieces into lines, and a stream that turns those lines into callbacks and one final outcome.
 * Whole bodies are replayed in several piece sizes, because the outcome must not depend on where
 * the input happens to be cut. A stream is fed until the body is used up and then either finished
 * or reported as broken. Both endings are flattened into one short string, so that a table row can
 * state what it expects.
 */
#include "learning/answer_stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

namespace {

using kavri::learning::AnswerStream;
using kavri::learning::LineSplitter;
using kavri::service::ServiceError;

// One splitter takes the pieces in turn, so a line begun in one piece is completed by a later one.
// Lines and tail are copied into strings, so the results do not depend on how long the splitter's
// views stay valid.
std::vector<std::string> split_all(const std::vector<std::string_view>& pieces, std::string* tail = nullptr) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (auto piece : pieces) splitter.feed(piece, [&](std::string_view line) { lines.emplace_back(line); });
    if (tail) *tail = std::string(splitter.tail());
    return lines;
}

TEST(LineSplitter, CutsAtLineFeedsWhateverThePieces) {
    std::string tail;
    // The "b" of the first piece waits until "c\n" completes it to "bc", and the second line feed
    // then yields an empty line. Only the line feed cuts: the carriage return stays in "d\r", and
    // whoever parses the line has to cope with it.
    EXPECT_EQ(split_all({"a\nb", "c\n\n", "d\r\ne"}, &tail), (std::vector<std::string>{"a", "bc", "", "d\r"}));
    EXPECT_EQ(tail, "e");
    EXPECT_EQ(split_all({"", "\n", ""}, &tail), (std::vector<std::string>{""}));
    EXPECT_EQ(tail, "");
    EXPECT_EQ(split_all({"no line feed"}, &tail), std::vector<std::string>{});
    EXPECT_EQ(tail, "no line feed");
}

// A line past the bound is skipped up to its line feed, unkept, and the lines after it are cut
// as before; the tail never holds more than the bound.
TEST(LineSplitter, SkipsALineLongerThanItsBound) {
    // The rows share a bound of 4 characters. The skipped field counts lines, not characters or
    // pieces.
    struct Case {
        std::vector<std::string_view> pieces;
        std::vector<std::string> lines;
        std::size_t skipped;
        std::string tail;
    };
    // The bound itself is still allowed: "abcd" is kept, while "abcde" counts as skipped as soon
    // as its fifth character arrives, before any line feed, and leaves an empty tail. A long line
    // spread over pieces counts once: "abcdefgh", "ijk" and "l" are one skipped line, "mn" is cut
    // normally, and "xxxxx" is the second skipped.
    const Case cases[] = {
        {{"abcd\n", "ab"}, {"abcd"}, 0, "ab"},
        {{"ab", "cd", "\nx"}, {"abcd"}, 0, "x"},
        {{"abcd"}, {}, 0, "abcd"},
        {{"abcde"}, {}, 1, ""},
        {{"ab", "cd", "e\nok\n"}, {"ok"}, 1, ""},
        {{"ok\nabcdef\nlater\n"}, {"ok"}, 2, ""},
        {{"ok\nabcdef\nlate\n"}, {"ok", "late"}, 1, ""},
        {{"abcdefgh", "ijk", "l\nm", "n\n", "xxxxx"}, {"mn"}, 2, ""},
        {{"abcde\nabcdefg\n\nab"}, {""}, 2, "ab"},
    };
    for (const auto& c : cases) {
        LineSplitter splitter(4);
        std::vector<std::string> lines;
        for (auto piece : c.pieces) splitter.feed(piece, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(lines, c.lines) << c.pieces.front();
        EXPECT_EQ(splitter.skipped(), c.skipped) << c.pieces.front();
        EXPECT_EQ(splitter.tail(), c.tail) << c.pieces.front();
    }
}

// The label goes in unescaped, so it must be text that can stand inside a JSON string. The line's
// length varies with the label alone, which the test of over-long lines uses to choose its bound.
std::string done(const char* label) {
    return std::string(R"({"type":"done","result":{"found":true,"confidence":0.5,"note":"","rejected":[],)"
                       R"("model_size":[100,50],"timing":{"model_s":1,"total_s":2},"say":"here","label":")") +
           label + "\"}}";
}
const std::string kRing = R"({"type":"ring","highlight":{"label":"Save","box":[1,2,3,4]},"model_size":[100,50]})";

// Says and rings are kept in separate lists, each in order of arrival, so a comparison does not
// see how a say and a ring were interleaved.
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
            // The branches are chosen at compile time for each error type, so message and status
            // are looked up only on the type that has them.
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
    // The callbacks write into out by reference. It is declared before the stream and so outlives
    // it.
    AnswerStream stream({[&](const std::string& text) { out.says.push_back(text); },
                         [&](const kavri::wire::Early& e) {
                             out.rings.push_back(e.highlight.label + "@" + std::to_string(e.model_size.width));
                         }});
    // A step of 0 would never advance the loop. One more than the size takes the body in a single
    // piece and is nonzero even for an empty body, for which feed is not called at all.
    if (piece == 0) piece = body.size() + 1;
    for (std::size_t at = 0; at < body.size(); at += piece) stream.feed(std::string_view(body).substr(at, piece));
    // The broken outcome is made without asking the stream, so a result that had already arrived
    // is dropped: a body cut after its done line ends as "unreachable".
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
    // A line counts only once its line feed has come: a complete done without one leaves
    // "incomplete", or the earlier error if there was one. Among done lines the last decides, even
    // if it is unreadable and so clears a good result. A result outranks an error line, whatever
    // came first, and an error line alone is reported with status 502.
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
        // Pieces of 1 and 2 bytes split the line endings and the multi-byte ellipsis in the second
        // say; 64 cuts inside the longer lines; 0 sends the body whole.
        for (std::size_t piece : {0, 1, 2, 7, 64}) {
            EXPECT_EQ(run(c.body, piece, c.broken), c.want) << c.name << " (pieces of " << piece << ")";
        }
    }
}

// An over-long line is skipped like a line that is not JSON: a "done" before it stands, a
// "done" after it wins, and the body is read to its end.
TEST(AnswerStream, AnOverLongLineIsSkippedAndTheResultKept) {
    struct Case {
        const char* name;
        std::string body;
        std::string result;
    };
    // Eight characters of room let the one-letter done lines pass, while a text of bound
    // characters exceeds the limit before its JSON wrapping is even counted.
    const std::size_t bound = done("B").size() + 8;
    const std::string long_say = R"({"type":"say","text":")" + std::string(bound, 'x') + "\"}";
    // The pointer from c_str stays valid because the temporary string lives until the end of this
    // full expression, after done has copied it.
    const std::string long_done = done(std::string(bound, 'x').c_str());
    const Case cases[] = {
        {"after done", done("A") + "\n" + long_say + "\n", "found:A"},
        {"after done, cut off by the end", done("A") + "\n" + long_say, "found:A"},
        {"before done", long_say + "\n" + done("A") + "\n", "found:A"},
        {"between two done lines", done("A") + "\n" + long_say + "\n" + done("B") + "\n", "found:B"},
        {"an over-long done is no result", long_done + "\n", "incomplete"},
        {"after an error", R"({"type":"error","detail":"Busy."})" "\n" + long_say + "\n", "status:Busy.:502"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {0, 1, 7, 64}) {
            AnswerStream stream({}, bound);
            if (piece == 0) piece = c.body.size() + 1;
            // In the loop below feed stands on the left of &&, so it runs for each piece even
            // after one was refused. The other way round, the first refusal would stop the feeding
            // unnoticed.
            bool taken = true;
            for (std::size_t at = 0; at < c.body.size(); at += piece)
                taken = stream.feed(std::string_view(c.body).substr(at, piece)) && taken;
            EXPECT_TRUE(taken) << c.name;
            EXPECT_EQ(describe(stream.finish()), c.result) << c.name << " (pieces of " << piece << ")";
            EXPECT_EQ(stream.skipped(), 1u) << c.name;
        }
    }
}

// An answer with lines of 20 MB, read on a thread as the program reads its answers: the memory
// taken for them is given back, not kept by the process after they were skipped.
TEST(AnswerStream, MemoryTakenForOversizedLinesIsGivenBack) {
    // The second number in statm is the resident size in pages. With pages of 4096 bytes, 500
    // pages give 500 * 4 = 2000 KB.
    const auto resident_kb = [] {
        std::ifstream statm("/proc/self/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    };
    const std::string piece(16 * 1024, 'x');
    const long before = resident_kb();
    long grown = 0;
    std::string result;
    // The growth is measured inside the thread, after its streams are destroyed but before it
    // ends, so the thread's end cannot be what frees the memory. The join makes result and grown
    // readable afterwards without a lock.
    std::thread([&] {
        for (int answer = 0; answer < 3; ++answer) {
            AnswerStream stream({});
            // 20 * 64 pieces of 16 KB make 20 MB without a line feed. The next feed ends that line
            // and brings the done line behind it.
            for (int i = 0; i < 20 * 64; ++i) stream.feed(piece);
            stream.feed("\n" + done("A") + "\n");
            result = describe(stream.finish());
        }
        grown = resident_kb() - before;
    }).join();
    EXPECT_EQ(result, "found:A");
    // The limit of 8 MB lies well below one such line, so a single one left resident would fail
    // the test.
    EXPECT_LT(grown, 8 * 1024) << "KB kept after three answers with a 20 MB line";
}

TEST(AnswerStream, ActsOnEachLineBeforeTheNextPieceArrives) {
    std::vector<std::string> says;
    AnswerStream stream({[&](const std::string& t) { says.push_back(t); }, {}});
    // The piece ends in the middle of the second line. The first must be delivered during this
    // call, since finish is never called here.
    stream.feed(R"({"type":"say","text":"one"})" "\n" R"({"type":"say",)");
    EXPECT_EQ(says, std::vector<std::string>{"one"});
    stream.feed(R"("text":"two"})" "\n");
    EXPECT_EQ(says, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
