/*
 * Splits the arriving body into lines and dispatches each JSON object by its type. Texts and rings
 * go to the hooks at once, while errors and final results are only stored until finish() chooses
 * between them.
 */
#include "learning/answer_stream.hpp"

#include "wire/codec.hpp"

namespace kavri::learning {

bool AnswerStream::feed(std::string_view piece) {
    lines_.feed(piece, [this](std::string_view line) { handle(line); });
    return true;
}

void AnswerStream::handle(std::string_view line) {
    auto parsed = wire::parse_value(line);  // a trailing carriage return is JSON white space
    if (!parsed || !parsed->is_object()) return;
    const wire::Json& object = *parsed;
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string()) return;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "say") {
        const auto text = object.find("text");
        if (text != object.end() && text->is_string() && hooks_.say) hooks_.say(text->get_ref<const std::string&>());
    } else if (name == "error") {
        const auto detail = object.find("detail");
        // An error line without a string detail erases an earlier detail, so the latest error line
        // counts.
        if (detail != object.end() && detail->is_string()) detail_ = detail->get<std::string>();
        else detail_.reset();
    } else if (name == "ring") {
        auto early = wire::read_value<wire::Early>(object);
        if (early && hooks_.ring) hooks_.ring(*early);
    } else if (name == "done") {
        // Cleared before reading, so a later "done" line with a missing or unreadable result also
        // withdraws an earlier good one; finish() then falls back to the stored detail or to
        // incomplete.
        result_.reset();
        const auto result = object.find("result");
        if (result == object.end()) return;
        auto read = wire::read_value<GroundRes>(*result);
        if (read) result_ = std::move(*read);
    }
}

std::expected<GroundRes, service::ServiceError> AnswerStream::finish() const {
    if (result_) return *result_;
    if (detail_) return std::unexpected(service::ServiceError::status(*detail_, 502));
    return std::unexpected(service::ServiceError::incomplete());
}

}  // namespace kavri::learning
