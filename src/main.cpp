// Start-up of the kavri program: configuration, shell, windows, event loop.
#include "assets/store.hpp"
#include "config/context_thread.hpp"
#include "shell/app.hpp"

#include <fmt/format.h>

#include <cstdio>

int main() {
    using namespace kavri;

    auto config = config::build_context_on_thread(assets::embedded());
    if (!config) {
        fmt::print(stderr, "{}\n", config.error());
        return 101;
    }

    const auto folders = shell::user_folders(config->identifier);
    auto app = shell::App::create({
        .config = std::move(*config),
        .data_dir = folders.data,
        .cache_dir = folders.cache,
        .invoke = {},
        .setup = {},
    });
    if (!app) {
        fmt::print(stderr, "error while building kavri: {}\n", app.error());
        return 101;
    }
    return (*app)->run();
}
