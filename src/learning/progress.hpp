#pragma once
// Per-account course progress files: data folder / "progress" / account key / course key ".json".
// The document is opaque JSON except to the three progress commands; nothing is cached, every
// call reads or writes the file. Only a missing file means no progress: a file that is there but
// cannot be read or parsed is never written over, so the steps it holds are not lost.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wire/json.hpp"

namespace kavri::learning {

// Where progress lives: the signed-in account's id (none when nobody is signed in) and the
// program's data folder (none when it cannot be determined). Asked on every call.
struct ProgressPlace {
    std::function<std::optional<std::string>()> account_id;
    std::function<std::optional<std::filesystem::path>()> data_dir;
};

// Why progress could not be kept: `cause` is for the user and names no path; `detail` is for the
// log and says which file or folder.
struct ProgressFault {
    std::string cause;
    std::string detail;
};

// The course's file for the signed-in account; creates the account folder on the way.
std::optional<std::filesystem::path> progress_path(const ProgressPlace& place, std::string_view course_id);
// The stored document: null when nobody is signed in or there is no file; a fault when a file is
// there but cannot be read or is not valid JSON.
std::expected<wire::Json, ProgressFault> read_progress(const ProgressPlace& place, std::string_view course_id);
// For readers that only look: the document, or null for no path, no file or a fault.
wire::Json load_progress(const ProgressPlace& place, std::string_view course_id);
// Replaces the document as compact JSON with sorted keys: written to a temporary file beside it
// and renamed over it, so an interrupted write leaves the earlier document whole. A file in its
// place that cannot be read or parsed is kept, and that is a fault. Nobody signed in: nothing is
// written, and that is no failure.
std::expected<void, ProgressFault> save_progress(const ProgressPlace& place, std::string_view course_id,
                                                 const wire::Json& document);

// Removes what interrupted saves left in every account's progress folder below `data_dir`. At
// start only, before any save can be running.
void remove_interrupted_saves(const std::filesystem::path& data_dir);

// The sentence for progress that could not be kept, from a fault's cause.
std::string progress_not_saved(std::string_view cause);
// The log line for it, with the detail: "kavri: progress of {course} not kept: {detail}".
std::string progress_log_line(std::string_view course_id, const ProgressFault& fault);

// The three commands' bodies.
std::uint64_t course_progress(const ProgressPlace& place, std::string_view course_id);
void reset_progress(const ProgressPlace& place, std::string_view course_id);
std::expected<void, ProgressFault> mark_step_done(const ProgressPlace& place, std::string_view course_id,
                                                  std::uint32_t step);

// The pure parts: complete entries of a document, and a document with one step recorded (none
// when it must not be written: an object without a `steps` array).
std::uint64_t count_complete(const wire::Json& document);
std::optional<wire::Json> with_step_done(wire::Json document, std::string_view course_id, std::uint32_t step);

}  // namespace kavri::learning
