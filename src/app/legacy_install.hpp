#pragma once
// Removal of the earlier desktop build of the product: its leftover profile and updater folders,
// its program folder (after its shortcuts are pointed at the running executable) and its two
// registry keys. It runs once per start on a thread of its own and reports only on standard error.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace kavri::app {

inline constexpr std::string_view kLegacyAppId = "5e2b7c90-3a41-5f6d-b8e2-94c1d07a6f3b";

// The fixed script that repoints the earlier build's "Kavri.lnk" shortcuts. The two paths reach
// it only through KAVRI_OLD_DIR and KAVRI_NEW_EXE, never inside its text.
extern const std::string_view kLegacyShortcutScript;

void remove_legacy_install(platform::System& system, std::FILE* errors = stderr);

// The text of a REG_SZ value as `reg query` prints it; none when the tool fails or gives none.
std::optional<std::string> reg_query_value(platform::System& system, const std::string& key, const std::string& name);
std::optional<std::string> read_reg_query_output(std::string_view output, std::string_view name);

// The folder holds the earlier program's two executables and its "resources/app.asar".
bool is_legacy_install_dir(const std::filesystem::path& folder);

// True when `folder`'s components are a leading run of `path`'s, compared as written.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

void repair_legacy_shortcuts(platform::System& system, const std::filesystem::path& old_folder,
                             const std::filesystem::path& executable, std::FILE* errors = stderr);

// Starts remove_legacy_install on a detached thread that owns `system`; a refused thread ends
// the program with exit code 101.
void start_legacy_cleanup_thread(std::unique_ptr<platform::System> system);

}  // namespace kavri::app
