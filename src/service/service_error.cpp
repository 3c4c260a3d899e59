/*
 * Turns failures of service requests into the sentence a user reads and a short status line. A
 * failed reply enters through status_error(), which takes its message from shown_detail() or a
 * general sentence; the two text functions later read the stored variant.
 */
#include "service/service_error.hpp"

#include "service/backend.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kavri::service {

std::string service_error_text(const ServiceError& error) {
    // One overload per alternative and no catch-all: a new kind of error does not compile until it
    // gets a sentence here.
    struct Visit {
        std::string operator()(const ServiceError::Auth& e) const { return e.text; }
        std::string operator()(const ServiceError::Unreachable&) const { return "Cannot reach the Kavri service."; }
        std::string operator()(const ServiceError::Status& e) const { return e.message; }
        std::string operator()(const ServiceError::Incomplete&) const {
            return "Kavri returned an incomplete answer. Try again.";
        }
    };
    return std::visit(Visit{}, error.kind);
}

std::string service_error_status(const ServiceError& error) {
    if (std::holds_alternative<ServiceError::Unreachable>(error.kind)) return "no answer from " + backend_base();
    if (auto* s = std::get_if<ServiceError::Status>(&error.kind)) return fmt::format("HTTP {}", s->status);
    return {};
}

std::optional<std::string> shown_detail(long status, std::string_view body) {
    if (status != 401 && status != 404 && status != 422 && status != 429 && status != 503) return std::nullopt;
    // With exceptions off, malformed JSON gives a discarded value, which the object test below
    // turns away like an array or a number.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("detail");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

ServiceError status_error(long status, std::string_view body) {
    auto detail = shown_detail(status, body);
    // A 500 reads "The Kavri service could not do that (500)." whatever its body says, while a 404
    // with a string detail shows that string.
    return ServiceError::status(detail ? *detail : fmt::format("The Kavri service could not do that ({}).", status),
                                static_cast<std::uint16_t>(status));
}

}  // namespace kavri::service
