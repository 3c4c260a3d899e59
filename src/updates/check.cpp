/*
 * Runs update checks and installs what the last successful check found. The two halves meet in the
 * context's pending slot: a check stores its result there and an install takes a copy from it, so
 * an install with an empty slot ends with kCheckFirst. The watch repeats the check until a release
 * is offered. When the updater fails, the detail goes to the error stream and the caller gets a
 * fixed sentence.
 */
#include "updates/check.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace kavri::updates {
namespace {

std::unexpected<std::string> check_failed(const Context& context, std::string_view why) {
    fmt::print(context.errors, "kavri: update check failed: {}\n", why);
    std::fflush(context.errors);
    return std::unexpected(std::string(kCheckFailed));
}

}  // namespace

asio::awaitable<std::expected<UpdateInfo, std::string>> check_updates(Context context) {
    auto updater = context.updater ? context.updater()
                                   : std::expected<std::shared_ptr<Updater>, std::string>(
                                         std::unexpected(std::string("no updater is configured")));
    if (!updater) co_return check_failed(context, updater.error());
    auto found = co_await (*updater)->check();
    if (!found) co_return check_failed(context, found.error());

    UpdateInfo info{context.current_version, std::nullopt, ""};
    if (*found) {
        info.available = (*found)->version;
        info.notes = (*found)->notes.value_or("");
    }
    // Comes after info is filled, because the move takes away the version and notes that info
    // copies.
    context.pending->replace(std::move(*found));
    co_return info;
}

Wait timer_wait() {
    return [](std::chrono::seconds delay) -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        std::error_code error;
        // The redirected error turns a cancelled wait into a value instead of an exception, so the
        // watch can end quietly.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        co_return !error;
    };
}

asio::awaitable<void> update_watch(Context context, Wait wait, Announce announce) {
    if (!co_await wait(kFirstCheckDelay)) co_return;
    for (;;) {
        auto info = co_await check_updates(context);
        // A failed check and one without an offer both fall through to the next wait, so a single
        // failure does not end the watch.
        if (info && info->available) {
            if (announce) announce(*info);
            co_return;
        }
        if (!co_await wait(kCheckInterval)) co_return;
    }
}

asio::awaitable<std::expected<void, std::string>> install_update(Context context, Progress progress, Restart restart) {
    auto update = context.pending->copy();
    if (!update) co_return std::unexpected(std::string(kCheckFirst));

    auto failed = [&context](std::string_view why) {
        fmt::print(context.errors, "kavri: update install failed: {}\n", why);
        std::fflush(context.errors);
        return std::unexpected(std::string(kInstallFailed));
    };
    auto updater = context.updater ? context.updater()
                                   : std::expected<std::shared_ptr<Updater>, std::string>(
                                         std::unexpected(std::string("no updater is configured")));
    if (!updater) co_return failed(updater.error());

    std::uint64_t downloaded = 0;
    // The callback gets chunk sizes and reports the running sum: chunks of 1000 and 500 bytes
    // report 1000, then 1500. It refers to locals of this coroutine, which stay alive until the
    // await returns.
    auto installed = co_await (*updater)->download_and_install(
        std::move(*update), [&downloaded, &progress](std::uint64_t length, std::optional<std::uint64_t> total) {
            downloaded += length;
            if (progress) progress(DownloadProgress{downloaded, total});
        });
    if (!installed) co_return failed(installed.error());
    if (*installed == Installed::ProgramEnding) co_return std::expected<void, std::string>{};
    if (!restart) co_return std::expected<void, std::string>{};
    co_return restart();
}

}  // namespace kavri::updates
