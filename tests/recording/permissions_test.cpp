/*
 * Checks how the microphone's consent is read from the registry and how the permission commands
 * answer, against an in-memory store. The fake system logs each path it is asked for and each
 * settings page it is told to open. The first test sets results beside the number of reads, which
 * pins both the lookup order and the early end on a denial. The second sends the same status
 * through the command table and then looks at the opened pages.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "core/command_table.hpp"
#include "app/permissions.hpp"
#include "core/runtime.hpp"

namespace kavri::app {
namespace {

using platform::RegistryRoot;

const std::string kMic =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
const std::string kNonPackaged = kMic + "\\NonPackaged";

// A consent store as the registry keeps it: string or other values, read into a fixed buffer.
class FakeSystem final : public platform::PrivacySettings {
public:
    // With is_string false the value exists but reads as nullopt, just like a missing one.
    struct Value {
        std::u16string text;
        bool is_string = true;
    };
    std::map<std::pair<RegistryRoot, std::string>, Value> values;
    std::vector<std::string> reads, opened;

    std::optional<std::u16string> read_string_value(RegistryRoot root, std::string_view path, std::string_view name,
                                                    std::size_t buffer_bytes) override {
        // Logged before the lookup, so a miss counts as a read too; the read counts in the table
        // below depend on that.
        reads.push_back(std::string(root == RegistryRoot::local_machine ? "HKLM\\" : "HKCU\\") + std::string(path));
        EXPECT_EQ(name, "Value");
        auto found = values.find({root, std::string(path)});
        if (found == values.end() || !found->second.is_string) return std::nullopt;
        // The buffer is measured in bytes and must also hold the terminator: "deny" plus 28 blanks
        // is 32 units, so it needs (32 + 1) * 2 = 66 bytes.
        if ((found->second.text.size() + 1) * 2 > buffer_bytes) return std::nullopt;
        // The terminator stays in the returned text, so the reader has to drop it before it
        // compares the word.
        return found->second.text + u'\0';
    }
    void open_settings(std::string_view page) override { opened.emplace_back(page); }
};

TEST(PermissionStatus, TheMicrophoneIsDeniedOnlyByTheWordDeny) {
    struct Case {
        const char* what;
        std::vector<std::tuple<RegistryRoot, std::string, FakeSystem::Value>> values;
        PermissionStatus microphone;
        // Lookups made before the answer is settled: a denial under the machine takes 1, under the
        // user 2, under the user's non-packaged key 3. Without a denial the count is 3 as well.
        std::size_t reads;
    };
    const auto lm = RegistryRoot::local_machine, cu = RegistryRoot::current_user;
    const Case cases[] = {
        {"no consent keys", {}, PermissionStatus::granted, 3},
        {"deny under the machine wins at once", {{lm, kMic, {u"Deny"}}, {cu, kMic, {u"Allow"}}}, PermissionStatus::denied, 1},
        {"allow for the machine, deny for the user", {{lm, kMic, {u"Allow"}}, {cu, kMic, {u"Deny"}}}, PermissionStatus::denied, 2},
        {"only the non-packaged key", {{cu, kNonPackaged, {u"deny"}}}, PermissionStatus::denied, 3},
        {"capitals count", {{cu, kMic, {u"DENY"}}}, PermissionStatus::denied, 2},
        {"a trailing blank does not", {{cu, kMic, {u"Deny "}}}, PermissionStatus::granted, 3},
        {"nor does Denied", {{cu, kMic, {u"Denied"}}}, PermissionStatus::granted, 3},
        {"a number is not a text", {{cu, kMic, {u"deny", false}}}, PermissionStatus::granted, 3},
        {"a text too long for the buffer is unreadable", {{cu, kMic, {u"deny" + std::u16string(28, u' ')}}},
         PermissionStatus::granted, 3},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        for (const auto& [root, path, value] : c.values) system.values[{root, path}] = value;
        const PermissionSet set = permission_status(system);
        EXPECT_EQ(set.microphone, c.microphone) << c.what;
        EXPECT_EQ(set.screen, PermissionStatus::granted);
        EXPECT_EQ(set.accessibility, PermissionStatus::granted);
        EXPECT_EQ(system.reads.size(), c.reads) << c.what;
    }
    FakeSystem system;
    EXPECT_EQ(wire::to_text(permission_status(system)), R"({"screen":"granted","accessibility":"granted","microphone":"granted"})");
}

TEST(PermissionCommands, AnswerTheStatusAskNothingAndOpenTheRightPage) {
    Runtime runtime(1, 1);
    CommandTable table(runtime);
    FakeSystem system;
    system.values[{RegistryRoot::current_user, kMic}] = {u"Deny"};
    add_permission_commands(table, system);
    auto call = [&](const char* name, nlohmann::json payload) {
        // The callback writes to this local by reference, so a command has to answer before
        // dispatch returns; otherwise "no answer" comes back as the error.
        Answer answer = std::unexpected(std::string("no answer"));
        EXPECT_TRUE(table.dispatch({name, "main", std::move(payload)}, [&](Answer a) { answer = std::move(a); }));
        return answer;
    };
    EXPECT_EQ(call("permissions_state", nlohmann::json::object()).value(),
              (nlohmann::json{{"screen", "granted"}, {"accessibility", "granted"}, {"microphone", "denied"}}));
    EXPECT_EQ(call("request_permission", {{"kind", "screen"}}).value(), nullptr);
    EXPECT_EQ(call("open_permission_settings", {{"kind", "accessibility"}}).value(), nullptr);
    EXPECT_EQ(call("open_permission_settings", {{"kind", "microphone"}}).value(), nullptr);
    // Accessibility leads to the general privacy page, the microphone to its own. The request for
    // the screen opened nothing, so two entries are the whole list.
    EXPECT_EQ(system.opened, (std::vector<std::string>{"ms-settings:privacy", "ms-settings:privacy-microphone"}));
    // An unknown kind fails while the arguments are read. Just the start of the message is
    // compared, which leaves the wording of the reason free.
    EXPECT_TRUE(call("request_permission", {{"kind", "camera"}}).error().starts_with(
        "invalid args `kind` for command `request_permission`: "));
    EXPECT_TRUE(system.opened.size() == 2);
    runtime.stop();
}

}  // namespace
}  // namespace kavri::app
