/*
 * Connects the update functions to the page commands, the background watch and the running shell.
 * The module builds one context whose updater factory captures the module itself, and hands copies
 * of it to the command handlers and the watch. The module must therefore stay in place and outlive
 * them all. The shell pointer is tested at each use, because these callbacks may run before it is
 * set.
 */
#include "app/update_commands.hpp"

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "core/ui_thread.hpp"
#include "service/http.hpp"
#include "shell/app.hpp"
#include "updates/feed_updater.hpp"
#include "wire/codec.hpp"

namespace kavri::app {

void add_update_commands(CommandTable& table, UpdateCommands commands) {
    // The context is captured by copy, since the commands parameter is gone by the time a page
    // calls.
    table.add_task("check_for_update", windows_for("check_for_update"),
                   [context = commands.context](CommandCall) -> asio::awaitable<Answer> {
                       auto info = co_await updates::check_updates(context);
                       if (!info) co_return std::unexpected(info.error());
                       co_return shell::JsonText::of(*info);
                   });
    table.add_task("install_update", windows_for("install_update"),
                   [commands](CommandCall) -> asio::awaitable<Answer> {
                       auto installed = co_await updates::install_update(commands.context, commands.progress,
                                                                         commands.restart);
                       if (!installed) co_return std::unexpected(installed.error());
                       // A page sees this null only if the install returns without ending or
                       // restarting the program first.
                       co_return nlohmann::json(nullptr);
                   });
}

// The app parameter is a reference to the caller's pointer variable, not a copy of its value, so a
// shell assigned later is seen here. That variable must outlive the module.
UpdateModule::UpdateModule(const config::Config& config, updates::Pending& pending, std::filesystem::path staging_root,
                           shell::App* const& app)
    : app_(app),
      installer_(std::move(staging_root)),
      feed_{.endpoints = config.updater.endpoints,
            .public_key = config.updater.public_key,
            .signed_versions_required = config.updater.signed_versions_required,
            .install_mode = config.updater.windows_install_mode,
            .current_version = config.version},
      context_{.current_version = config.version, .pending = &pending, .updater = [this] {
                   // Runs when an updater is asked for, not during construction, and passes the
                   // stored feed settings and installer.
                   return updates::FeedUpdater::create(feed_, service::http::shared_client(), installer_, [this] {
                       if (app_ != nullptr) app_->exit(0);
                   });
               }} {}

void UpdateModule::add_commands(CommandTable& table) const {
    add_update_commands(
        table, {.context = context_,
                .progress =
                    [this](const updates::DownloadProgress& progress) {
                        if (app_ != nullptr) app_->emit("update-progress", shell::JsonText::of(progress));
                    },
                .restart = [this]() -> std::expected<void, std::string> {
                    // A restart without a shell is reported as an error, whereas progress and exit
                    // are silently skipped.
                    if (app_ == nullptr) return std::unexpected(std::string("Kavri cannot restart itself."));
                    return run_on_ui_thread(*app_, [](shell::App& shell) { return shell.restart(); });
                }});
}

void UpdateModule::spawn_watch(Runtime& runtime) const {
    runtime.spawn(updates::update_watch(context_, updates::timer_wait(), [this](const updates::UpdateInfo& info) {
        // Only the "main" window is told of an available update; download progress is emitted
        // without naming a window.
        if (app_ != nullptr) (void)app_->emit_text_to("main", "update-available", wire::to_text(info));
    }));
}

}  // namespace kavri::app
