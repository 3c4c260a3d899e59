/*
 * Finds an update in the configured feeds and installs it. A check walks the endpoints in order
 * and hands the first readable answer to read_feed with the running version. An installation
 * downloads the package into memory under a size limit, verifies it, starts the launcher and then
 * ends the program, and each step runs only when the one before succeeded. Errors travel back as
 * sentences for the caller to log.
 */
#include "updates/feed_updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "updates/feed.hpp"
#include "updates/package.hpp"

namespace kavri::updates {
namespace {

namespace http = service::http;

// A 3xx status that reaches this code counts as a failure, just like 4xx and 5xx.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Gives "404 Not Found" for 404, and the bare number, such as "599", for a status that
// reason_phrase does not know.
std::string status_text(long status) {
    const auto reason = reason_phrase(status);
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// The casts matter because std::tolower is undefined for negative values, which a plain char above
// 127 can have.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The whole text must be digits that fit 64 bits. Empty text, "12a", "-1" and an overflowing
// number all give none.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Parses the key and the running version before building the object, so bad settings show up here
// and not during a check. The client and the launcher are kept by reference and must outlive the
// updater.
std::expected<std::shared_ptr<Updater>, std::string> FeedUpdater::create(FeedSettings settings,
                                                                          service::http::Client& client,
                                                                          platform::InstallerLauncher& launcher,
                                                                          std::function<void()> end_program) {
    if (settings.endpoints.empty()) return std::unexpected(std::string("no update feed is configured"));
    auto key = minisign::read_public_key(settings.public_key);
    if (!key) return std::unexpected(key.error());
    auto current = parse_version(settings.current_version);
    if (!current) {
        return std::unexpected(fmt::format("the running version \"{}\" is not a semantic version", settings.current_version));
    }
    return std::make_shared<FeedUpdater>(std::move(settings), *key, std::move(*current), client, launcher,
                                         std::move(end_program));
}

FeedUpdater::FeedUpdater(FeedSettings settings, minisign::PublicKey key, Version current, service::http::Client& client,
                         platform::InstallerLauncher& launcher, std::function<void()> end_program)
    : settings_(std::move(settings)),
      key_(key),
      current_(std::move(current)),
      client_(client),
      launcher_(launcher),
      end_program_(std::move(end_program)) {}

// An endpoint that fails in any way only sets last_error and passes the turn to the next one, so
// the caller sees the last failure alone. A feed that reads well but offers nothing newer also
// ends the search, and later endpoints are not asked.
asio::awaitable<std::expected<std::optional<Update>, std::string>> FeedUpdater::check() {
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
        // Feeds and packages come over https; plain http only from this machine (the tests'
        // stand-ins). The client holds every redirect to the same rule.
        if (!http::https_or_loopback(endpoint)) {
            last_error = fmt::format("the update feed {} is not an https address", endpoint);
            continue;
        }
        http::Request request;
        request.url = endpoint;
        request.https_or_loopback = true;
        request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUpdaterUserAgent)}};
        request.timeout = settings_.check_timeout;
        auto answer = co_await client_.send(std::move(request));
        if (!answer) {
            last_error = fmt::format("could not read the update feed: {}", answer.error().text);
            continue;
        }
        if (!is_success(answer->head.status)) {
            last_error = fmt::format("the update feed answered with status: {}", status_text(answer->head.status));
            continue;
        }
        auto found = read_feed(answer->body, current_);
        if (!found) {
            last_error = found.error();
            continue;
        }
        co_return std::move(*found);
    }
    co_return std::unexpected(std::move(last_error));
}

// Returns the package bytes or an error sentence. The address is tested before a request is built,
// since it comes from the feed and not from the settings.
asio::awaitable<std::expected<std::string, std::string>> FeedUpdater::download(const Update& update,
                                                                                 const ChunkFn& on_chunk) {
    if (!http::https_or_loopback(update.url)) {
        co_return std::unexpected(fmt::format("the update's package address {} is not an https address", update.url));
    }
    http::Request request;
    request.url = update.url;
    request.https_or_loopback = true;
    bool has_accept = false;
    for (const auto& [name, value] : update.headers) {
        // An Accept header given by the update, in any letter case, takes the place of the default
        // one added below.
        if (iequals(name, "accept")) has_accept = true;
        if (iequals(name, "user-agent")) continue;  // the updater's own is sent
        request.headers.push_back({name, value});
    }
    if (!has_accept) request.headers.push_back({"Accept", "application/octet-stream"});
    request.headers.push_back({"User-Agent", std::string(kUpdaterUserAgent)});
    request.timeout = settings_.download_timeout;

    // Both handlers run on the client's thread, one after the other; the coroutine waits meanwhile.
    std::string package;
    std::optional<std::uint64_t> total;
    // Set by a handler just before it returns false, so that the reason outlives the transfer.
    std::optional<std::string> refused;
    const std::uint64_t limit = settings_.max_package_bytes;
    http::Handlers handlers;
    handlers.on_head = [&](const http::Head& head) {
        if (!is_success(head.status)) {
            refused = fmt::format("Download request failed with status: {}", status_text(head.status));
            return false;
        }
        // A missing or unreadable Content-Length leaves total empty; the size is then limited only
        // chunk by chunk, and the final length check is skipped.
        if (auto length = head.header("Content-Length")) total = unsigned_decimal(*length);
        if (total && *total > limit) {
            refused = fmt::format("the update package of {} bytes is larger than {} bytes", *total, limit);
            return false;
        }
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Tested before appending, so the buffer never grows past the limit whatever length the
        // head announced. With a limit of 100, 90 bytes held and a chunk of 20, the sum of 110 is
        // refused.
        if (package.size() + chunk.size() > limit) {
            refused = fmt::format("the update package is larger than {} bytes", limit);
            return false;
        }
        // Passes the size of this chunk, not the sum so far; install_update does the adding.
        if (on_chunk) on_chunk(chunk.size(), total);
        package.append(chunk);
        return true;
    };
    auto answer = co_await client_.send(std::move(request), std::move(handlers));
    // Looked at before the client's answer, because the handler's own reason says more than a
    // general transfer error.
    if (refused) co_return std::unexpected(std::move(*refused));
    if (!answer) {
        const bool body = answer.error().failure == http::Failure::BodyFailed;
        co_return std::unexpected(fmt::format("{}: {}", body ? "the download broke off" : "could not download the update",
                                              answer.error().text));
    }
    // Catches a body that differs from the announced length, such as 900 bytes received of 1000,
    // before the signature is checked.
    if (total && package.size() != *total) {
        co_return std::unexpected(fmt::format("the download ended after {} of {} bytes", package.size(), *total));
    }
    co_return package;
}

asio::awaitable<std::expected<Installed, std::string>> FeedUpdater::download_and_install(Update update,
                                                                                         ChunkFn on_chunk) {
    auto package = co_await download(update, on_chunk);
    if (!package) co_return std::unexpected(package.error());
    // Has to stay between the download and the launcher, so that the launcher gets only bytes that
    // passed the check.
    if (auto verified = verify_package(key_, update, *package, settings_.signed_versions_required); !verified) {
        co_return std::unexpected(verified.error());
    }
    auto started = launcher_.start(*package, settings_.install_mode);
    if (!started) co_return std::unexpected(started.error());
    // Called only once the installer has started; after any earlier failure the program keeps
    // running. The ProgramEnding answer makes install_update skip its own restart.
    if (end_program_) end_program_();
    co_return Installed::ProgramEnding;
}

}  // namespace kavri::updates
