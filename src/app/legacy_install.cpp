/*
 * Cleans up after an earlier install in one pass on a detached thread. Two leftover folders go
 * first, each only if a known entry is found inside. The program folder is then located through
 * the registry or a default path, checked for its expected files and against the running
 * executable, and its shortcuts are repointed before it is renamed and deleted. The registry keys
 * go last, so a pass that stops early leaves the recorded location for the next start.
 */
#include "app/legacy_install.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "wire/utf8.hpp"

namespace kavri::app {
namespace {

namespace fs = std::filesystem;

// Entry names looked up directly inside the folder; one hit is enough. A folder of the same name
// that holds none of them is kept.
constexpr std::array<std::string_view, 5> kProfileMarkers = {"Local Storage", "Session Storage", "Preferences", "Network",
                                                              "Cookies"};
constexpr std::array<std::string_view, 3> kUpdaterMarkers = {"pending", "installer.exe", "update-info.json"};

void say(std::FILE* errors, const std::string& line) {
    std::fputs((line + "\n").c_str(), errors);
    std::fflush(errors);
}

// An error while looking counts as "not there", which for the callers means that nothing is
// deleted. A link whose target is gone also counts as missing.
bool exists_following_links(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error) && !error;
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && !error;
}

// Removes the folder whole when one of its markers exists; leaves it untouched otherwise.
template <std::size_t N>
void remove_leftovers(const fs::path& folder, const std::array<std::string_view, N>& markers, std::FILE* errors) {
    bool marked = false;
    for (auto marker : markers) {
        if (exists_following_links(folder / marker)) {
            marked = true;
            break;
        }
    }
    if (!marked) return;
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) say(errors, fmt::format("kavri: could not remove {}: {}", folder.string(), error.message()));
    else say(errors, fmt::format("kavri: removed Electron leftovers at {}", folder.string()));
}

// "a/b/" names the same folder as "a/b"; the empty last component is not compared.
std::vector<fs::path> components_of(const fs::path& path) {
    std::vector<fs::path> parts(path.begin(), path.end());
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

// Needed before parent_path(), which for "a/b/" gives "a/b" and not "a". The size check keeps a
// lone root separator.
fs::path without_trailing_separator(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == fs::path::preferred_separator) text.pop_back();
    return fs::path(text);
}

// UTF-8 with U+FFFD in place of every byte that starts no well-formed sequence.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p++));
            continue;
        }
        const std::size_t n = wire::utf8_sequence_length(p, end);
        // Skipping a single byte lets decoding resume at the next good one: the bytes 61 FF 62
        // come out as "a", U+FFFD, "b".
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

// Takes a plain char and ignores the locale; std::isspace would need a cast to unsigned char for
// bytes above 0x7F.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// The prefix is rebuilt with exactly one trailing backslash, so for C:\Old a target in C:\Old2
// does not match. Links that are missing or point elsewhere are left as they are.
const std::string_view kLegacyShortcutScript = R"ps($shell = New-Object -ComObject WScript.Shell
$prefix = $env:KAVRI_OLD_DIR.TrimEnd('\') + '\'
$exe = $env:KAVRI_NEW_EXE
$folders = @([Environment]::GetFolderPath('Desktop'), (Join-Path ([Environment]::GetFolderPath('StartMenu')) 'Programs'))
foreach ($folder in $folders) {
  $link = Join-Path $folder 'Kavri.lnk'
  if (-not (Test-Path -LiteralPath $link -PathType Leaf)) { continue }
  $shortcut = $shell.CreateShortcut($link)
  if (-not $shortcut.TargetPath.StartsWith($prefix, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
  $shortcut.TargetPath = $exe
  $shortcut.WorkingDirectory = Split-Path -Parent $exe
  $shortcut.IconLocation = $exe + ',0'
  $shortcut.Save()
})ps";

// Accepts the first line made of the name, optional white space, REG_SZ and a value that is not
// empty once outer blanks and quotes are gone. For the name InstallLocation, the line
// `InstallLocation    REG_SZ    "C:\My Apps\Kavri"` gives C:\My Apps\Kavri, inner space kept.
std::optional<std::string> read_reg_query_output(std::string_view output, std::string_view name) {
    const std::string text = lossy_utf8(output);
    // The views below point into `text`, so it must live through the whole loop; the result is
    // copied out.
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        // Only a prefix test, but a longer name fails at the REG_SZ check, because the rest of
        // that name comes first.
        if (!line.starts_with(name)) continue;
        line.remove_prefix(name.size());
        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        if (!line.starts_with("REG_SZ")) continue;
        std::string_view value = trim(line.substr(6));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> reg_query_value(platform::System& system, const std::string& key, const std::string& name) {
    auto ran = system.run_hidden("reg", {"query", key, "/v", name}, {});
    if (!ran || ran->exit_code != 0) return std::nullopt;
    return read_reg_query_output(ran->output, name);
}

// All three files are required because the folder may come from a registry value and is later
// deleted whole.
bool is_legacy_install_dir(const fs::path& folder) {
    return is_file(folder / "Kavri.exe") && is_file(folder / "Uninstall Kavri.exe") &&
           is_file(folder / "resources" / "app.asar");
}

// Compares whole components, so "/opt/app2" is not inside "/opt/app", while a folder counts as
// inside itself. An empty `folder` is refused, since it would otherwise match every path.
bool path_is_inside(const fs::path& path, const fs::path& folder) {
    const auto inner = components_of(path);
    const auto outer = components_of(folder);
    if (outer.empty() || outer.size() > inner.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (outer[i].native() != inner[i].native()) return false;
    }
    return true;
}

void repair_legacy_shortcuts(platform::System& system, const fs::path& old_folder, const fs::path& executable,
                             std::FILE* errors) {
    auto ran = system.run_hidden("powershell",
                                 {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                  std::string(kLegacyShortcutScript)},
                                 {{"KAVRI_OLD_DIR", old_folder.string()}, {"KAVRI_NEW_EXE", executable.string()}});
    // A failed launch is only reported; the caller goes on with the removal.
    if (!ran) say(errors, fmt::format("kavri: could not check shortcuts: {}", ran.error()));
}

void remove_legacy_install(platform::System& system, std::FILE* errors) {
    const auto folders = system.app_data_folders();
    if (!folders) return;

    // These two calls depend on their own markers alone, so they run even when no old program
    // folder is found below.
    remove_leftovers(folders->roaming / "Kavri", kProfileMarkers, errors);
    remove_leftovers(folders->local / "kavri-updater", kUpdaterMarkers, errors);

    const std::string uninstall_key =
        fmt::format("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", kLegacyAppId);
    const std::string install_key = fmt::format("HKCU\\Software\\{}", kLegacyAppId);

    // The recorded install location wins; the default per-user folder is tried only when the
    // registry gives no value.
    const fs::path old_folder = [&] {
        if (auto named = reg_query_value(system, install_key, "InstallLocation")) return fs::path(*named);
        return folders->local / "Programs" / "Kavri";
    }();
    if (!is_legacy_install_dir(old_folder)) return;

    const auto executable = system.executable_path();
    // Without its own path the program can neither rule out that it runs from the old folder nor
    // give the shortcuts a new target.
    if (!executable) return;
    // Never the folder this program runs from.
    if (path_is_inside(*executable, old_folder)) return;

    // Done before the rename, so that repointed shortcuts do not lead to a folder that has already
    // gone.
    repair_legacy_shortcuts(system, old_folder, *executable, errors);

    const fs::path folder = without_trailing_separator(old_folder);
    // A sibling of the old folder, so the rename stays within one parent directory. Process 4321
    // would use "Kavri.electron-removed-4321".
    const fs::path moved = folder.parent_path() / fmt::format("Kavri.electron-removed-{}", system.process_id());
    std::error_code error;
    // The rename comes before any deletion: if it is refused, the install stays whole and its
    // registry keys remain for a later try. Deleting in place could stop halfway and leave a
    // broken program.
    fs::rename(folder, moved, error);
    if (error) {
        say(errors, fmt::format("kavri: Electron install at {} is in use, left for now: {}", old_folder.string(),
                                error.message()));
        return;
    }
    fs::remove_all(moved, error);
    if (error) say(errors, fmt::format("kavri: could not finish removing {}: {}", moved.string(), error.message()));
    else say(errors, fmt::format("kavri: removed the Electron install at {}", old_folder.string()));

    (void)system.run_hidden("reg", {"delete", uninstall_key, "/f"}, {});
    (void)system.run_hidden("reg", {"delete", install_key, "/f"}, {});
}

void start_legacy_cleanup_thread(std::unique_ptr<platform::System> system) {
    try {
        // The lambda takes over `system`, so the object lives as long as the thread's work.
        // Nothing joins the thread, and it ends with the process even if the clean-up is
        // unfinished.
        std::thread([system = std::move(system)] { remove_legacy_install(*system); }).detach();
    } catch (const std::system_error& e) {
        fmt::print(stderr, "failed to start the clean-up thread: {}\n", e.what());
        std::exit(101);
    }
}

}  // namespace kavri::app
