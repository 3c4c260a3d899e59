#pragma once
// The consent store and the settings pages. This build answers as the Windows one does:
// the registry holds nothing here, so every consent reads as not denied.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavri::platform {

enum class RegistryRoot { local_machine, current_user };

class PrivacySettings {
public:
    virtual ~PrivacySettings() = default;
    // The string value `name` under root\path, read into a buffer of `buffer_bytes` (UTF-16 units
    // with their terminating zero). None on every failure: no key, no value, another type, a text
    // too long for the buffer, no access.
    virtual std::optional<std::u16string> read_string_value(RegistryRoot root, std::string_view path,
                                                            std::string_view name, std::size_t buffer_bytes) = 0;
    // Opens a settings page ("ms-settings:privacy"); not waited for, a failure is ignored.
    virtual void open_settings(std::string_view page) = 0;
};

// This desktop has no registry and no settings pages of that kind.
class NoPrivacySettings final : public PrivacySettings {
public:
    std::optional<std::u16string> read_string_value(RegistryRoot, std::string_view, std::string_view,
                                                    std::size_t) override {
        return std::nullopt;
    }
    void open_settings(std::string_view) override {}
};

}  // namespace kavri::platform
