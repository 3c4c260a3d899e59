/*
 * Derives the microphone permission from three consent entries in the registry and offers it to
 * pages through three commands. Each entry is read through the privacy settings passed in and
 * counts only if its text is a denial; one denial is enough. Nothing is cached, so a change in the
 * system settings shows at the next query. The commands borrow that settings object, which must
 * outlive the table.
 */
#include "app/permissions.hpp"

#include "core/command_table.hpp"
#include "wire/args.hpp"

namespace kavri::app {
namespace {

constexpr std::string_view kMicrophonePath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
constexpr std::string_view kMicrophoneNonPackagedPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged";
constexpr std::size_t kValueBufferBytes = 64;

// The units up to the first zero, compared with "deny" in any letter case. A unit that does not
// decode (it would read as U+FFFD) never matches a letter.
bool says_deny(const std::u16string& units) {
    // The buffer may carry a terminator and leftovers, so the length is measured first: "Deny"
    // followed by a zero and other units gives 4 and matches, while "denied" gives 6 and fails
    // before any letter is compared.
    constexpr std::u16string_view deny = u"deny";
    std::size_t length = 0;
    while (length < units.size() && units[length] != 0) ++length;
    if (length != deny.size()) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = units[i];
        // Folds ASCII capitals only, independent of locale: 'D' becomes 'd', other units stay as
        // they are.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != deny[i]) return false;
    }
    return true;
}

}  // namespace

bool read_consent_value(platform::PrivacySettings& system, platform::RegistryRoot root, std::string_view path) {
    auto value = system.read_string_value(root, path, "Value", kValueBufferBytes);
    return value && says_deny(*value);
}

PermissionSet permission_status(platform::PrivacySettings& system) {
    using platform::RegistryRoot;
    PermissionSet set;
    // Stops at the first denial, so later places may go unread. With no denial the default of
    // granted stands, also when no entry can be read.
    const bool denied = read_consent_value(system, RegistryRoot::local_machine, kMicrophonePath) ||
                        read_consent_value(system, RegistryRoot::current_user, kMicrophonePath) ||
                        read_consent_value(system, RegistryRoot::current_user, kMicrophoneNonPackagedPath);
    if (denied) set.microphone = PermissionStatus::denied;
    return set;
}

void add_permission_commands(CommandTable& table, platform::PrivacySettings& system) {
    table.add_sync("permissions_state", windows_for("permissions_state"),
                   [&system](const CommandCall&) -> std::optional<Answer> {
                       return shell::JsonText::of(permission_status(system));
                   });
    table.add_sync("request_permission", windows_for("request_permission"),
                   [](const CommandCall& call) -> std::optional<Answer> {
                       // Nothing is prompted or changed here: a valid kind answers null, a missing
                       // or unknown one answers the argument error.
                       const wire::Args args(call.name, call.payload);
                       auto kind = args.required<PermissionKind>("kind");
                       if (!kind) return std::unexpected(kind.error());
                       return nlohmann::json(nullptr);
                   });
    table.add_sync("open_permission_settings", windows_for("open_permission_settings"),
                   [&system](const CommandCall& call) -> std::optional<Answer> {
                       const wire::Args args(call.name, call.payload);
                       auto kind = args.required<PermissionKind>("kind");
                       if (!kind) return std::unexpected(kind.error());
                       // Screen and accessibility share the general privacy page; only the
                       // microphone has its own.
                       system.open_settings(*kind == PermissionKind::microphone ? "ms-settings:privacy-microphone"
                                                                                : "ms-settings:privacy");
                       return nlohmann::json(nullptr);
                   });
}

}  // namespace kavri::app
