/*
 * Reads and updates the session's current observation on behalf of a caller that names the context
 * it works from. The public session functions go through with_current, which takes the lock and
 * checks the context before touching anything, so a late caller gets an error and changes nothing.
 * The text helpers count in UTF-8 characters and fill in the parts of a cue that were left blank.
 */
#include "core/session.hpp"

namespace kavri {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `at`; a malformed byte counts as a character of its own.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // at moves on by at least one byte, so the callers' loops end on any input.
    const auto lead = static_cast<unsigned char>(text[at++]);
    std::size_t extra = 0;
    char32_t c = lead;
    if (lead >= 0xF0) extra = 3, c = lead & 0x07U;
    else if (lead >= 0xE0) extra = 2, c = lead & 0x0FU;
    else if (lead >= 0xC0) extra = 1, c = lead & 0x1FU;
    // Stops early at the end of the text or at a byte that continues nothing, leaving that byte
    // for the next call. For E3 80 80, c goes from 0x3 to 0xC0 to 0x3000, which is white space.
    for (; extra > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U; --extra) {
        c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3FU);
    }
    return c;
}

template <class Fn>
auto with_current(SessionState& state, std::uint64_t context_id, Fn&& fn)
    -> std::expected<std::invoke_result_t<Fn, Session&>, std::string> {
    auto locked = state.lock();
    if (!locked) return std::unexpected(locked.error());
    Session& session = **locked;
    // Checked under the same lock as the work that follows, so the context cannot be replaced in
    // between.
    if (!session.is_current(context_id)) return std::unexpected(std::string(kObservationExpired));
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, Session&>>) {
        fn(session);
        return {};
    } else {
        return fn(session);
    }
}

}  // namespace

// Empty text counts as blank.
bool is_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!is_white_space(next_code_point(text, at))) return false;
    }
    return true;
}

// Cuts between characters, not bytes: two characters of "aé!" are the first three bytes. Shorter
// text comes back whole.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) next_code_point(text, at);
    return std::string(text.substr(0, at));
}

std::expected<Observation, std::string> session_snapshot(SessionState& state, std::uint64_t context_id) {
    // Returns a copy, which stays usable after the lock is released.
    return with_current(state, context_id, [](Session& session) { return session.observation; });
}

std::expected<void, std::string> session_set_highlight(SessionState& state, std::uint64_t context_id,
                                                       const Ring& highlight, ScreenPoint overlay_origin,
                                                       ScreenRect highlight_rect) {
    // The three fields change under one lock, so a snapshot never pairs a ring with another ring's
    // rectangle.
    return with_current(state, context_id, [&](Session& session) {
        session.observation.highlight = highlight;
        session.observation.overlay_origin = overlay_origin;
        session.observation.highlight_rect = highlight_rect;
    });
}

// Returns the cue as stored, with the blanks filled in: the instruction from the first 240
// characters of the answer, the expectation from the fallback. An action that is absent, null or
// unreadable leaves the plan empty, and the cue is stored all the same.
std::expected<Cue, std::string> session_set_plan(SessionState& state, std::uint64_t context_id,
                                                 std::optional<Cue> cue, std::string_view answer_text,
                                                 std::string_view fallback_expected,
                                                 const std::optional<nlohmann::json>& action) {
    Cue effective = cue.value_or(Cue{});
    if (is_blank(effective.instruction)) effective.instruction = first_characters(answer_text, 240);
    if (is_blank(effective.expected)) effective.expected = std::string(fallback_expected);
    // Read before locking: the lock is held for small updates only.
    std::optional<Plan> plan;
    if (action && !action->is_null()) {
        if (auto read = wire::read_value<Plan>(*action)) plan = std::move(*read);
    }
    return with_current(state, context_id, [&](Session& session) {
        const auto& highlight = session.observation.highlight;
        // The label is copied from the highlight set at this moment, so session_set_highlight has
        // to come first for the guidance to carry it.
        session.observation.guidance = Guidance{std::move(plan), effective, highlight ? highlight->label : ""};
        return effective;
    });
}

std::expected<void, std::string> session_clear_plan(SessionState& state, std::uint64_t context_id) {
    return with_current(state, context_id, [](Session& session) {
        // Only the plan goes; the cue and the label stay in the guidance. The ring and its
        // rectangle are dropped together.
        if (session.observation.guidance) session.observation.guidance->plan.reset();
        session.observation.highlight.reset();
        session.observation.highlight_rect.reset();
    });
}

}  // namespace kavri
