#pragma once
// The failure of an authorized request to the Kavri service, and its sentence and status line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kavri::service {

struct ServiceError {
    struct Auth { std::string text; };
    struct Unreachable {};
    struct Status { std::string message; std::uint16_t status = 0; };
    struct Incomplete {};
    std::variant<Auth, Unreachable, Status, Incomplete> kind;

    static ServiceError auth(std::string text) { return {Auth{std::move(text)}}; }
    static ServiceError unreachable() { return {Unreachable{}}; }
    static ServiceError status(std::string message, std::uint16_t code) { return {Status{std::move(message), code}}; }
    static ServiceError incomplete() { return {Incomplete{}}; }
};

std::string service_error_text(const ServiceError& error);
// "no answer from {base}", "HTTP {code}", or empty.
std::string service_error_status(const ServiceError& error);

inline constexpr std::string_view kSessionExpired = "Your session has expired. Please sign in again.";

// The `detail` string of an error body, kept only for the statuses whose detail is shown.
std::optional<std::string> shown_detail(long status, std::string_view body);
// The error for a status outside 200-299 other than 401, given the body.
ServiceError status_error(long status, std::string_view body);

}  // namespace kavri::service
