#include "app/update_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "wire/codec.hpp"

namespace kavri::app {

void add_update_commands(CommandTable& table, UpdateCommands commands) {
    table.add_task("check_for_update", windows_for("check_for_update"),
                   [context = commands.context](CommandCall) -> asio::awaitable<Answer> {
                       auto info = co_await updates::check_updates(context);
                       if (!info) co_return std::unexpected(info.error());
                       co_return wire::to_value(*info);
                   });
    table.add_task("install_update", windows_for("install_update"),
                   [commands](CommandCall) -> asio::awaitable<Answer> {
                       auto installed = co_await updates::install_update(commands.context, commands.progress,
                                                                         commands.restart);
                       if (!installed) co_return std::unexpected(installed.error());
                       co_return nlohmann::json(nullptr);
                   });
}

}  // namespace kavri::app
