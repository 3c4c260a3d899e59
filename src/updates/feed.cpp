/*
 * Turns the text of an update feed into an offered update, an empty result or an error sentence.
 * The version is judged first and the other fields are read only when it is newer, so a feed for
 * an old release succeeds even with its url missing.
 */
#include "updates/feed.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kavri::updates {

std::expected<std::optional<Update>, std::string> read_feed(std::string_view text, const Version& current) {
    const auto feed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (feed.is_discarded() || !feed.is_object()) return std::unexpected(std::string("the update feed is not a JSON object"));

    const auto version = feed.find("version");
    if (version == feed.end() || !version->is_string()) {
        return std::unexpected(std::string("the update feed names no version"));
    }
    const auto& version_text = version->get_ref<const std::string&>();
    const auto offered = parse_version(version_text);
    if (!offered) return std::unexpected(fmt::format("the update feed's version \"{}\" is not a semantic version", version_text));
    // An equal version is not an offer: with 1.4.18 running, 1.4.18 and 1.4.17 both give the empty
    // result, which counts as success.
    if (*offered <= current) return std::optional<Update>{};

    Update update;
    update.version = version_text;
    if (const auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
        if (!notes->is_string()) return std::unexpected(std::string("the update feed's notes are not text"));
        update.notes = notes->get<std::string>();
    }
    const auto url = feed.find("url");
    if (url == feed.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
        return std::unexpected(std::string("the update feed names no package address"));
    }
    update.url = url->get<std::string>();
    // A missing signature is no error here; verify_package later refuses an update whose signature
    // is empty.
    if (const auto signature = feed.find("signature"); signature != feed.end() && !signature->is_null()) {
        if (!signature->is_string()) return std::unexpected(std::string("the update feed's signature is not text"));
        update.signature = signature->get<std::string>();
    }
    return std::optional<Update>(std::move(update));
}

}  // namespace kavri::updates
