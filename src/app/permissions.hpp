#pragma once
// Whether the program may see the screen, drive the input and use the microphone, built fresh on
// every call; and the three permission commands.
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "platform/privacy_settings.hpp"
#include "wire/codec.hpp"

namespace kavri::app {

class CommandTable;

enum class PermissionStatus : std::uint8_t { granted, denied, undetermined };
constexpr std::array<std::string_view, 3> wire_strings(PermissionStatus) { return {"granted", "denied", "undetermined"}; }

enum class PermissionKind : std::uint8_t { screen, accessibility, microphone };
constexpr std::array<std::string_view, 3> wire_strings(PermissionKind) { return {"screen", "accessibility", "microphone"}; }

struct PermissionSet {
    PermissionStatus screen = PermissionStatus::granted;
    PermissionStatus accessibility = PermissionStatus::granted;
    PermissionStatus microphone = PermissionStatus::granted;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("screen", &PermissionSet::screen),
                          required("accessibility", &PermissionSet::accessibility),
                          required("microphone", &PermissionSet::microphone)};
    }
};

// True when that place of the consent store says "deny" (any letter case); false otherwise,
// including every failure.
bool read_consent_value(platform::PrivacySettings& system, platform::RegistryRoot root, std::string_view path);

PermissionSet permission_status(platform::PrivacySettings& system);

// `permissions_state`, `request_permission` {kind} and `open_permission_settings` {kind}.
void add_permission_commands(CommandTable& table, platform::PrivacySettings& system);

}  // namespace kavri::app
