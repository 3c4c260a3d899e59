#pragma once
// The update check, the background watch that runs it after start and every four hours, and the
// installation of what the last check found.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "updates/pending.hpp"
#include "updates/records.hpp"
#include "updates/updater.hpp"

namespace kavri::updates {

inline constexpr std::string_view kCheckFailed = "Could not check for updates right now. Kavri will try again next launch.";
inline constexpr std::string_view kCheckFirst = "Check for updates first.";
inline constexpr std::string_view kInstallFailed =
    "The update could not be installed. Kavri is unchanged; try again later.";

inline constexpr std::chrono::seconds kFirstCheckDelay{8};
inline constexpr std::chrono::seconds kCheckInterval{14400};

// What the check and the installation work with; it outlives every task that holds a copy.
struct Context {
    std::string current_version;  // the running program's version text
    Pending* pending = nullptr;
    UpdaterSource updater;
    std::FILE* errors = stderr;
};

// Asks the updater; a successful check replaces the pending update (also with none), a failed one
// leaves it and is logged.
asio::awaitable<std::expected<UpdateInfo, std::string>> check_updates(Context context);

// Waits on a run-time timer; false when the wait was cut short (the run time is stopping), which
// ends the watch.
using Wait = std::function<asio::awaitable<bool>(std::chrono::seconds)>;
// Sends "update-available" to the main window; a failed send is ignored.
using Announce = std::function<void(const UpdateInfo&)>;

// A run-time timer on the awaiting task's executor.
Wait timer_wait();

// 8 s, then a check every 4 hours until one finds an update, which is announced; then it ends.
asio::awaitable<void> update_watch(Context context, Wait wait, Announce announce);

// Sends "update-progress" to every window.
using Progress = std::function<void(const DownloadProgress&)>;
// The shell's restart; the error is its sentence.
using Restart = std::function<std::expected<void, std::string>()>;

// Downloads, verifies and installs the pending update, reporting every chunk. Success means the
// program is ending (the installer has taken over) or restarting; the page then gets no answer
// that it needs.
asio::awaitable<std::expected<void, std::string>> install_update(Context context, Progress progress, Restart restart);

}  // namespace kavri::updates
