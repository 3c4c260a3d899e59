/*
 * Tests how course progress is kept as one JSON file per course in a folder per account. The files
 * live in a fresh temporary folder, and the account is a field that a test may change at any time.
 * Most tests mark steps through the library, then read the raw bytes back to pin down the exact
 * format. Others put a prepared or broken file in place first and check that it is neither lost
 * nor overwritten. The command test goes through the command table and checks the answers and the
 * log.
 */
#include "learning/progress.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "learning/progress_commands.hpp"

namespace {

namespace fs = std::filesystem;
using kavri::learning::ProgressPlace;
using kavri::wire::Json;
namespace learning = kavri::learning;

// The place asks for the account through a callback on each use, so assigning `account` switches
// users for places that already exist. The callbacks hold a pointer to the fixture.
class Progress : public ::testing::Test {
protected:
    fs::path dir;
    std::optional<std::string> account = "user-1";
    ProgressPlace place;

    void SetUp() override {
        // Has to be a writable array, because mkdtemp puts the chosen name over the X characters.
        char tmpl[] = "/tmp/kavri-progress-XXXXXX";
        dir = ::mkdtemp(tmpl);
        place = make_place();
    }
    void TearDown() override {
        // Collects any error, so a folder that cannot be cleared does not throw out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A fresh place over the same folder: what a restarted process sees.
    ProgressPlace make_place() {
        return {[this] { return account; }, [this] { return std::optional(dir / "com.kavri.kavri"); }};
    }
    fs::path account_folder(const std::string& key = "user-1") const {
        return dir / "com.kavri.kavri" / "progress" / key;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& path, std::string_view bytes) {
        // Lets a test plant a file before the library has made the account's folder.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Every file below the temporary folder, relative to it.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
        // Directory iteration has no fixed order, so comparing lists needs the sort.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Progress, NobodySignedInReadsZeroAndTouchesNoFile) {
    // The second account consists only of characters that are dropped from a key. It comes out
    // empty and must be treated like nobody, or such users would share one folder.
    for (const std::optional<std::string>& who : {std::optional<std::string>{}, std::optional<std::string>("@._ ")}) {
        account = who;
        EXPECT_EQ(learning::course_progress(place, "c1"), 0U);
        learning::mark_step_done(place, "c1", 0);
        learning::reset_progress(place, "c1");
        EXPECT_FALSE(learning::progress_path(place, "c1"));
        EXPECT_TRUE(learning::load_progress(place, "c1").is_null());
        EXPECT_FALSE(fs::exists(dir / "com.kavri.kavri")) << who.value_or("(none)");
    }
}

TEST_F(Progress, KeysNameTheFolderAndFileAndNeverLeaveTheAccountFolder) {
    // The account key loses its underscore, while the course key "my course.v2_x" keeps the one it
    // has.
    account = "ada.l@x_y-1";
    const fs::path folder = account_folder("adalxy-1");
    struct Case {
        const char* course;
        const char* file;
    };
    // Ids with nothing left after cleaning, such as ".." and "/", all end up in the file ".json".
    // That is still inside the account's folder, which is the rule checked here.
    const Case cases[] = {
        {"my course.v2_x", "mycoursev2_x.json"}, {"Café-日本", "Café-日本.json"},
        {"../../../etc/passwd", "etcpasswd.json"}, {"..", ".json"},
        {"/", ".json"},                          {"", ".json"},
        {"a/../../b", "ab.json"},                {"C:\\x\\..\\y", "Cxy.json"},
    };
    for (const auto& c : cases) {
        auto path = learning::progress_path(place, c.course);
        ASSERT_TRUE(path) << c.course;
        EXPECT_EQ(*path, folder / c.file) << c.course;
        // Resolves dots and links on both sides, so the comparison is about the real parent folder
        // and not about how the path is spelled.
        EXPECT_EQ(fs::weakly_canonical(*path).parent_path(), fs::weakly_canonical(folder)) << c.course;
        learning::mark_step_done(place, c.course, 1);
    }
    // Reading creates the folder too.
    EXPECT_TRUE(fs::is_directory(folder));
    // A result of 0 from rfind with start 0 means that the path begins with this prefix. It covers
    // all files the loop wrote.
    for (const auto& f : files()) EXPECT_EQ(f.rfind("com.kavri.kavri/progress/adalxy-1/", 0), 0U) << f;
}

TEST_F(Progress, MarkStepDoneBuildsTheDocumentAndSurvivesARestart) {
    learning::mark_step_done(place, "Course 1", 0);
    const fs::path file = account_folder() / "Course1.json";
    // The document keeps the course id as given, with its space, while the file name uses the
    // cleaned key.
    EXPECT_EQ(read(file), R"({"course_id":"Course 1","steps":[{"complete":true,"index":0}]})");
    // Marking the same step twice must not add a second entry, since the count would then rise
    // without progress.
    learning::mark_step_done(place, "Course 1", 0);
    learning::mark_step_done(place, "Course 1", 3);
    EXPECT_EQ(read(file), R"({"course_id":"Course 1","steps":[{"complete":true,"index":0},{"complete":true,"index":3}]})");

    // Shares nothing with the first place but the folder, so the 2 can only have come from the
    // file.
    const ProgressPlace restarted = make_place();
    EXPECT_EQ(learning::course_progress(restarted, "Course 1"), 2U);
    // Another account has its own folder; the first account's files stay.
    account = "user-2";
    EXPECT_EQ(learning::course_progress(restarted, "Course 1"), 0U);
    account = "user-1";
    EXPECT_EQ(learning::course_progress(restarted, "Course 1"), 2U);

    learning::reset_progress(place, "Course 1");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(learning::course_progress(place, "Course 1"), 0U);
    learning::reset_progress(place, "Course 1");  // nothing to delete: still fine
}

TEST_F(Progress, MarkStepDoneOnStoredDocuments) {
    struct Case {
        const char* name;
        const char* before;
        std::uint32_t step;
        const char* after;  // null: the file is left as it was
        std::uint64_t count;
    };
    // A stored array is replaced by a new document, but an object without a usable "steps" array
    // is left alone. An index matches only as an unsigned integer. With step 2 stored as 2.0, a
    // new entry is added, and the count of 2 comes from the old complete entry plus the new one. A
    // match gets "complete" set to true whatever it held before, and its other keys stay.
    const Case cases[] = {
        {"array", "[1,2]", 2, R"({"course_id":"c","steps":[{"complete":true,"index":2}]})", 1},
        {"object without steps", R"({"z":1,"lesson":{"b":2,"a":1}})", 2, nullptr, 0},
        {"steps not an array", R"({"steps":{"0":true}})", 2, nullptr, 0},
        {"extra keys kept", R"({"steps":[{"index":2,"complete":false,"seen":"x"}],"course_id":"c"})", 2,
         R"({"course_id":"c","steps":[{"complete":true,"index":2,"seen":"x"}]})", 1},
        {"float, string and signed indexes never match",
         R"({"steps":[{"index":2.0,"complete":true},{"index":"2"},{"index":-0},{"index":2e0}]})", 2,
         // -0 reads as a signed zero and is written back as 0
         R"({"steps":[{"complete":true,"index":2.0},{"index":"2"},{"index":0},{"index":2.0},{"complete":true,"index":2}]})",
         2},
        {"only the first match changes", R"({"steps":[{"index":1,"complete":"no"},{"index":1,"complete":false}]})", 1,
         R"({"steps":[{"complete":true,"index":1},{"complete":false,"index":1}]})", 1},
        {"non-object entries stay", R"({"steps":[7,null,{"index":0,"complete":true}]})", 4,
         R"({"steps":[7,null,{"complete":true,"index":0},{"complete":true,"index":4}]})", 2},
    };
    const fs::path file = account_folder() / "c.json";
    for (const auto& c : cases) {
        write(file, c.before);
        // Leaving an unsuitable document as it was also counts as success, so the result alone
        // does not tell whether a step was stored.
        EXPECT_TRUE(learning::mark_step_done(place, "c", c.step).has_value()) << c.name;
        EXPECT_EQ(read(file), c.after ? c.after : c.before) << c.name;
        EXPECT_EQ(learning::course_progress(place, "c"), c.count) << c.name;
    }
}

// Only a missing file means no progress. A file that is there but cannot be read or parsed is
// never written over, by a step marked done or by a step answer's document: the step fails with
// a sentence that names the cause and no path, and the file stays as it was.
TEST_F(Progress, AFileThatCannotBeReadOrParsedIsNeverWrittenOver) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string cause;
    };
    // Two completed steps, so a file started afresh for step 2 would be plain to see.
    const std::string kept = R"({"course_id":"c","steps":[{"complete":true,"index":0},{"complete":true,"index":1}]})";
    std::vector<Case> cases = {
        {"invalid JSON", [](const fs::path& f) { write(f, "{\"steps\":[{\"index\":0,"); }, "the saved progress is damaged"},
        {"not UTF-8", [](const fs::path& f) { write(f, "{\"a\":\"\xFF\"}"); }, "the saved progress is damaged"},
        {"empty", [](const fs::path& f) { write(f, ""); }, "the saved progress is damaged"},
        {"larger than a progress file can be",
         [](const fs::path& f) {
             write(f, "{}");
             // This makes 67,108,865 bytes, one more than 64 MiB.
             fs::resize_file(f, (64u << 20) + 1);  // sparse: nothing of it is written
         },
         "the saved progress cannot be read: c.json is larger than a file of ours can be"},
        {"a link to a document",
         [this, kept](const fs::path& f) {
             // The document behind the link is valid, so the refusal is about the link alone. The
             // message is the system's text for ELOOP, which open also gives for a link it was
             // told not to follow.
             write(dir / "elsewhere.json", kept);
             fs::create_symlink(dir / "elsewhere.json", f);
         },
         "the saved progress cannot be read: Too many levels of symbolic links"},
    };
    if (::geteuid() != 0) {  // the owner's missing read permission binds everyone but root
        cases.push_back({"mode 000",
                         [kept](const fs::path& f) {
                             write(f, kept);
                             fs::permissions(f, fs::perms::none);
                         },
                         "the saved progress cannot be read: Permission denied"});
    }
    const fs::path file = account_folder() / "c.json";
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears away the last case's file first. Writing through the leftover link would change
        // the document behind it, and a link cannot be created where a file exists.
        fs::remove(file, ec);
        c.make(file);
        // Looks at the link itself and not at its target, so replacing the link by a regular file
        // would be noticed.
        const auto status_before = fs::symlink_status(file);
        const auto size_before = fs::is_symlink(file) ? 0 : fs::file_size(file);
        // Bytes are compared only for small files, which spares reading 64 MiB of zeros. For the
        // large file, the size has to do.
        const std::string bytes_before = size_before < 1024 && !fs::is_symlink(file) ? read(file) : "";

        const auto marked = learning::mark_step_done(place, "c", 2);
        ASSERT_FALSE(marked.has_value()) << c.name;
        EXPECT_EQ(marked.error().cause, c.cause) << c.name;
        // The error has two parts: the detail names the full path for the log, and the cause goes
        // into the sentence for the user, which must contain no slash.
        EXPECT_NE(marked.error().detail.find(file.string()), std::string::npos) << marked.error().detail;
        const std::string sentence = learning::progress_not_saved(marked.error().cause);
        EXPECT_EQ(sentence.find('/'), std::string::npos) << sentence;
        // Saving a complete document needs nothing from the old file, yet it is refused for the
        // same cause as marking a step.
        const auto saved = learning::save_progress(place, "c", Json{{"steps", Json::array()}});
        ASSERT_FALSE(saved.has_value()) << c.name;
        EXPECT_EQ(saved.error().cause, c.cause) << c.name;

        EXPECT_EQ(fs::symlink_status(file).type(), status_before.type()) << c.name;
        EXPECT_EQ(fs::symlink_status(file).permissions(), status_before.permissions()) << c.name;
        if (fs::is_symlink(file)) {
            EXPECT_EQ(read(dir / "elsewhere.json"), kept) << c.name;
        } else {
            EXPECT_EQ(fs::file_size(file), size_before) << c.name;
            if (size_before < 1024) EXPECT_EQ(read(file), bytes_before) << c.name;
        }
        EXPECT_EQ(learning::course_progress(place, "c"), 0u) << c.name;  // a reader only looks
        // The nofollow option keeps the change from reaching the document behind the link, and
        // `ec` takes the error where a link's own mode cannot be set.
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::nofollow, ec);
    }
    // A missing file is no progress: the step starts a document.
    std::error_code ec;
    fs::remove(file, ec);
    ASSERT_TRUE(learning::mark_step_done(place, "c", 2).has_value());
    EXPECT_EQ(read(file), R"({"course_id":"c","steps":[{"complete":true,"index":2}]})");
}

TEST_F(Progress, CountsCompleteEntriesOnly) {
    // Only the boolean true counts, not 1 or "true". Entries are counted without regard to their
    // index, so two complete ones for step 1 give 2. Text that is empty or not an object gives 0.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"({"steps":[{"index":1,"complete":true},{"index":1,"complete":true},{"complete":1},{"complete":"true"}]})", 2},
        {R"({"steps":[]})", 0}, {R"([{"complete":true}])", 0}, {"7", 0}, {"", 0},
    };
    for (const auto& [doc, count] : cases) {
        write(account_folder() / "k.json", doc);
        EXPECT_EQ(learning::course_progress(place, "k"), count) << doc;
    }
}

TEST_F(Progress, SavesAnyDocumentCompactWithSortedKeys) {
    auto doc = kavri::wire::parse_value(R"({"z":[3, {"y":1,"b":"é"}], "a":null, "m":1.5})");
    ASSERT_TRUE(doc);
    learning::save_progress(place, "svc", *doc);
    // Keys are sorted at each level while the array keeps its order, and é is written as UTF-8 and
    // not as an escape.
    EXPECT_EQ(read(account_folder() / "svc.json"), R"({"a":null,"m":1.5,"z":[3,{"b":"é","y":1}]})");
    EXPECT_EQ(learning::load_progress(place, "svc"), *doc);
}

// A writer killed at any moment leaves either the earlier document or the new one, never less.
TEST_F(Progress, AKilledWriterNeverLosesTheEarlierDocument) {
    const fs::path file = account_folder() / "big.json";
    // Gives the first round an earlier document to fall back on, should the child be killed before
    // its first save is finished.
    learning::mark_step_done(place, "big", 0);
    Json large = Json::object();
    large["course_id"] = "big";
    large["steps"] = Json::array();
    // The size makes each large save take longer, so a kill is more likely to land in the middle
    // of one.
    for (int i = 0; i < 20000; ++i) large["steps"].push_back(Json{{"index", i}, {"complete", true}, {"pad", "xxxxxxxxxxxxxxxx"}});

    // The pause before the kill grows from 3 ms in round 0 to 21.7 ms in round 11, so the kills
    // fall at different points of the writing.
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Alternates between a tiny and a very large document, both with "steps". The child
            // then leaves by _exit, which skips the test framework and the teardown that would
            // delete the folder.
            for (int i = 0; i < 1000; ++i) learning::save_progress(place, "big", (i % 2) ? large : Json::object({{"steps", Json::array()}}));
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(3000 + round * 1700));
        ::kill(child, SIGKILL);
        // Waiting for the child reaps it and makes sure it has stopped writing before the file is
        // read.
        int status = 0;
        ::waitpid(child, &status, 0);
        const Json now = learning::load_progress(place, "big");
        ASSERT_TRUE(now.is_object()) << "round " << round << ": " << read(file).substr(0, 80);
        EXPECT_TRUE(now.contains("steps"));
    }
}

// Collects the answers in order. The function it hands out points back to this object, which must
// still exist when an answer arrives.
struct Replies {
    std::vector<kavri::app::Answer> answers;
    kavri::app::ReplyFn fn() {
        return [this](kavri::app::Answer a) { answers.push_back(std::move(a)); };
    }
};

TEST_F(Progress, CommandsReadTheirArgumentsAndAnswer) {
    kavri::app::Runtime runtime(1, 1);
    kavri::app::CommandTable table(runtime);
    // The commands log to this stream, and the system removes the file once it is closed.
    std::FILE* errors = std::tmpfile();
    learning::add_progress_commands(table, make_place(), errors);
    Replies r;
    auto call = [&](const char* name, Json args) {
        r.answers.clear();
        EXPECT_TRUE(table.dispatch({name, "spotlight", std::move(args)}, r.fn())) << name;
        // Checked right after dispatch, so these commands must have answered exactly once by the
        // time it returns.
        EXPECT_EQ(r.answers.size(), 1U) << name;
        // Falls back to an error of its own, because front() on an empty vector is undefined.
        return r.answers.empty() ? kavri::app::Answer(std::unexpected("no answer")) : r.answers.front();
    };
    EXPECT_EQ(call("mark_step_done", {{"courseId", "c-1"}, {"step", 4}}), Json(nullptr));
    EXPECT_EQ(call("mark_step_done", {{"courseId", "c-1"}, {"step", 5}}), Json(nullptr));
    EXPECT_EQ(call("course_progress", {{"courseId", "c-1"}}), Json(2));
    // A negative step, a fractional step, a missing step, a missing course and a course that is no
    // string. Each must be refused with an error that names the command, and the count below must
    // still be 2.
    for (const Json& bad : {Json{{"courseId", "c-1"}, {"step", -1}}, Json{{"courseId", "c-1"}, {"step", 1.5}},
                            Json{{"courseId", "c-1"}}, Json{{"step", 1}}, Json{{"courseId", 3}, {"step", 1}}}) {
        auto answer = call("mark_step_done", bad);
        ASSERT_FALSE(answer) << bad;
        EXPECT_NE(answer.error().find("mark_step_done"), std::string::npos) << answer.error();
    }
    EXPECT_EQ(call("course_progress", {{"courseId", "c-1"}}), Json(2));
    EXPECT_EQ(call("reset_progress", {{"courseId", "c-1"}}), Json(nullptr));
    EXPECT_EQ(call("course_progress", {{"courseId", "c-1"}}), Json(0));
    EXPECT_FALSE(call("course_progress", Json::object()));

    // A step that could not be kept is not answered as kept: the page hears the cause without a
    // path, the log has the path.
    fs::create_directories(account_folder() / "blocked.json");
    auto refused = call("mark_step_done", {{"courseId", "blocked"}, {"step", 1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Kavri could not save your progress (the saved progress cannot be read: blocked.json is not a regular file).");
    // Moves back to the start of the log, which C also requires when a stream changes from writing
    // to reading.
    std::rewind(errors);
    char line[1024] = {};
    // Reads the first line of the log, so this also shows that the refused arguments before it
    // wrote nothing there.
    ASSERT_TRUE(std::fgets(line, sizeof line, errors));
    EXPECT_EQ(std::string(line), "kavri: progress of blocked not kept: " + (account_folder() / "blocked.json").string() +
                                     " is not a regular file\n");

    // A folder that cannot be made is said without its path too.
    account = "user-accept-1";
    // With a regular file in the place of the account's folder, creating that folder fails with
    // "Not a directory".
    write(account_folder("user-accept-1"), "a file where the folder goes");
    refused = call("mark_step_done", {{"courseId", "c-1"}, {"step", 1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Kavri could not save your progress (its folder cannot be made: Not a directory).");
    std::fclose(errors);
}

// Course keys up to the longest file name the folder allows are kept: the temporary file beside
// them always fits. One that cannot be a file name at all is a failure that says so.
TEST_F(Progress, LongCourseKeysAreSavedAndAFailedWriteSaysSo) {
    // With ".json" added, 250 characters make a name of 255 bytes, the usual limit. A temporary
    // name like ".c.json.Ab12Cd" adds 8 more, so 243 is the first length where that form would
    // reach 256 and no longer fit.
    for (std::size_t length : {243u, 244u, 247u, 248u, 250u}) {
        const std::string course(length, 'k');
        ASSERT_TRUE(learning::mark_step_done(place, course, 0).has_value()) << length;
        // The second mark has to read the first one's file and replace it, so both directions work
        // at this length.
        ASSERT_TRUE(learning::mark_step_done(place, course, 1).has_value()) << length;
        EXPECT_EQ(learning::course_progress(place, course), 2u) << length;
    }
    // One more character gives 251 + 5 = 256 bytes, which the file system refuses.
    const auto too_long = learning::mark_step_done(place, std::string(251, 'k'), 0);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().cause, "it cannot be written: File name too long") << too_long.error().detail;
    // No temporary file may stay behind, including after the write that failed.
    for (const auto& f : files()) EXPECT_FALSE(fs::path(f).filename().string().starts_with(".")) << f;

    account = std::nullopt;  // nobody signed in: nothing to keep, and that is no failure
    EXPECT_TRUE(learning::mark_step_done(place, "c", 0).has_value());
}

// What is not a regular file in a course file's place reads as no document, at once, and is kept.
TEST_F(Progress, AnythingButARegularFileReadsAsNoDocument) {
    fs::create_directories(account_folder());
    // Opening a pipe to read normally blocks until a writer comes, and /dev/zero never ends. A
    // reader that took either for a plain file would hang here.
    ASSERT_EQ(::mkfifo((account_folder() / "pipe.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (account_folder() / "zero.json").c_str()), 0);
    fs::create_directories(account_folder() / "folder.json");
    for (const char* course : {"pipe", "zero", "folder"}) {
        EXPECT_EQ(learning::load_progress(place, course), Json(nullptr)) << course;
        EXPECT_EQ(learning::course_progress(place, course), 0u) << course;
    }
    EXPECT_TRUE(fs::is_fifo(account_folder() / "pipe.json"));
    EXPECT_TRUE(fs::is_symlink(account_folder() / "zero.json"));
}

// Temporary files that a killed writer left behind go with the next write to the folder.
TEST_F(Progress, TheNextWriteClearsWhatAKilledWriterLeft) {
    ASSERT_TRUE(learning::mark_step_done(place, "c", 0).has_value());
    // One leftover belongs to the course written next and one to another course; both have to go.
    for (const char* name : {".c.json.Ab12Cd", ".other.json.zz99zz"}) {
        const fs::path left = account_folder() / name;
        write(left, R"({"steps":[]})");
        ::chmod(left.c_str(), 0600);
        // Sets both file times an hour back, so the leftovers look long abandoned and not like the
        // work of a writer still running.
        const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, left.c_str(), old, 0);
    }
    ASSERT_TRUE(learning::mark_step_done(place, "c", 1).has_value());
    // The exact list shows that the leftovers are gone and that the course file itself was kept.
    EXPECT_EQ(files(), (std::vector<std::string>{"com.kavri.kavri/progress/user-1/c.json"}));
}

}  // namespace
