#include "learning/progress.hpp"

#include <system_error>

#include "learning/keys.hpp"
#include "platform/data_protection.hpp"

namespace kavri::learning {
namespace fs = std::filesystem;

namespace {

// Far above any course's progress document (a few kilobytes).
constexpr std::size_t kProgressFileLimit = 64u << 20;

// What a platform error says with `path` taken out: the reason after the operation's name
// ("Permission denied"), or, for an error without one, the text with the path cut to its name.
std::string reason_of(std::string text, const fs::path& path) {
    const std::string full = path.string();
    for (std::size_t at; !full.empty() && (at = text.find(full)) != std::string::npos;)
        text.replace(at, full.size(), path.filename().string());
    const std::size_t colon = text.rfind(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// The course's file; none when nobody (or no usable account) is signed in, a fault when the
// folder cannot be had.
std::expected<std::optional<fs::path>, ProgressFault> locate(const ProgressPlace& place, std::string_view course_id) {
    if (!place.account_id || !place.data_dir) return std::nullopt;
    const auto account = place.account_id();
    if (!account) return std::nullopt;
    const std::string account_key = sanitize_id(*account);
    if (account_key.empty()) return std::nullopt;
    const auto data = place.data_dir();
    if (!data || data->empty()) return std::unexpected(ProgressFault{"the data folder is unknown", "the data folder is unknown"});
    const fs::path folder = *data / "progress" / account_key;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        return std::unexpected(
            ProgressFault{"its folder cannot be made: " + ec.message(), folder.string() + ": " + ec.message()});
    // The course key holds no separator and no dot, so the file always lies directly in `folder`.
    return folder / (sanitize_alnum(course_id) + ".json");
}

// The document in the file at `path`: null when there is no file at all.
std::expected<wire::Json, ProgressFault> read_file(const fs::path& path) {
    // Only a regular file, read within a bound: this runs on the UI thread, and a pipe, a link or
    // a folder in the file's place must not hold or break it.
    auto text = platform::read_private_file(path, kProgressFileLimit);
    if (!text) {
        // No file there, or a name that no file can have.
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || ec == std::errc::filename_too_long)
            return nullptr;
        return std::unexpected(
            ProgressFault{"the saved progress cannot be read: " + reason_of(text.error(), path), text.error()});
    }
    auto value = wire::parse_value(*text);  // refuses text that is not UTF-8
    if (!value)
        return std::unexpected(ProgressFault{"the saved progress is damaged", path.string() + ": " + value.error()});
    return std::move(*value);
}

std::expected<void, ProgressFault> write_file(const fs::path& path, const wire::Json& document) {
    // What is there must have been read: a file that cannot be is kept as it is.
    if (auto present = read_file(path); !present) return std::unexpected(present.error());
    std::string bytes;
    wire::append_value(bytes, document);
    auto written = platform::write_private_file(path, bytes);
    if (!written)
        return std::unexpected(ProgressFault{"it cannot be written: " + reason_of(written.error(), path),
                                             path.string() + ": " + written.error()});
    return {};
}

}  // namespace

std::string progress_not_saved(std::string_view cause) {
    return "Kavri could not save your progress (" + std::string(cause) + ").";
}

std::string progress_log_line(std::string_view course_id, const ProgressFault& fault) {
    return "kavri: progress of " + std::string(course_id) + " not kept: " + fault.detail;
}

std::optional<fs::path> progress_path(const ProgressPlace& place, std::string_view course_id) {
    auto path = locate(place, course_id);
    return path ? *path : std::nullopt;
}

std::expected<wire::Json, ProgressFault> read_progress(const ProgressPlace& place, std::string_view course_id) {
    const auto path = locate(place, course_id);
    if (!path) return std::unexpected(path.error());
    if (!*path) return nullptr;
    return read_file(**path);
}

wire::Json load_progress(const ProgressPlace& place, std::string_view course_id) {
    auto document = read_progress(place, course_id);
    return document ? std::move(*document) : wire::Json(nullptr);
}

void remove_interrupted_saves(const fs::path& data_dir) {
    std::error_code ec;
    fs::directory_iterator it(data_dir / "progress", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // Account folders only; a link is not followed out of the data folder.
        if (it->symlink_status(kind).type() == fs::file_type::directory) platform::remove_write_leftovers(it->path());
    }
}

std::expected<void, ProgressFault> save_progress(const ProgressPlace& place, std::string_view course_id,
                                                 const wire::Json& document) {
    const auto path = locate(place, course_id);
    if (!path) return std::unexpected(path.error());
    if (!*path) return {};  // nobody signed in: nothing to keep
    return write_file(**path, document);
}

std::uint64_t count_complete(const wire::Json& document) {
    if (!document.is_object()) return 0;
    const auto steps = document.find("steps");
    if (steps == document.end() || !steps->is_array()) return 0;
    std::uint64_t count = 0;
    for (const auto& entry : *steps) {
        if (!entry.is_object()) continue;
        const auto complete = entry.find("complete");
        if (complete != entry.end() && complete->is_boolean() && complete->get<bool>()) ++count;
    }
    return count;
}

std::optional<wire::Json> with_step_done(wire::Json document, std::string_view course_id, std::uint32_t step) {
    if (!document.is_object()) {
        document = wire::Json::object();
        document["course_id"] = std::string(course_id);
        document["steps"] = wire::Json::array();
    }
    const auto steps = document.find("steps");
    if (steps == document.end() || !steps->is_array()) return std::nullopt;
    for (auto& entry : *steps) {
        if (!entry.is_object()) continue;
        const auto index = entry.find("index");
        // Only a plain unsigned integer matches: 3.0, "3", -0 and -3 never do.
        if (index == entry.end() || !index->is_number_unsigned()) continue;
        if (index->get<std::uint64_t>() != step) continue;
        entry["complete"] = true;
        return document;
    }
    steps->push_back(wire::Json{{"index", step}, {"complete", true}});
    return document;
}

std::uint64_t course_progress(const ProgressPlace& place, std::string_view course_id) {
    return count_complete(load_progress(place, course_id));
}

void reset_progress(const ProgressPlace& place, std::string_view course_id) {
    const auto path = progress_path(place, course_id);
    if (!path) return;
    std::error_code ec;
    fs::remove(*path, ec);  // a missing file is already the wanted state
}

std::expected<void, ProgressFault> mark_step_done(const ProgressPlace& place, std::string_view course_id,
                                                  std::uint32_t step) {
    const auto path = locate(place, course_id);
    if (!path) return std::unexpected(path.error());
    if (!*path) return {};  // nobody signed in: nothing to keep
    auto stored = read_file(**path);
    if (!stored) return std::unexpected(stored.error());
    auto document = with_step_done(std::move(*stored), course_id, step);
    if (!document) return {};
    return write_file(**path, *document);
}

}  // namespace kavri::learning
