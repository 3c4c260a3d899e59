#pragma once
// The Kavri service's base address and the requests built on it.
#include "service/http.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace kavri::service {

// KAVRI_BACKEND when it is set, valid UTF-8 and not empty, used unchanged; else the built-in
// address, a deployment setting of the build (config::service_address). Read on every call.
std::string backend_base();
// The rule behind backend_base, for a given value of the variable (null when unset).
std::string backend_base_from(const char* variable);

// Total time-outs of every request. The defaults are the product's; tests shorten them.
struct Timeouts {
    std::chrono::milliseconds library{std::chrono::seconds(20)};   // course list and documents
    std::chrono::milliseconds question{std::chrono::seconds(120)}; // ask, attempt check, Explore
    std::chrono::milliseconds course_step{std::chrono::seconds(180)};
    std::chrono::milliseconds auth_config{std::chrono::seconds(10)};
    std::chrono::milliseconds sign_in_service{std::chrono::seconds(20)};
    std::chrono::milliseconds sign_out{std::chrono::seconds(8)};
    std::chrono::milliseconds health{std::chrono::seconds(6)};
};

// A request to the Kavri service, not yet sent: base address + path, its own time-out. A JSON
// body can be attached with attach_json.
http::Request backend_request(std::string_view method, std::string_view path, std::chrono::milliseconds timeout);
void attach_json(http::Request& request, std::string body);

// The id as one path segment: everything but unreserved characters percent-encoded, so "/",
// "?", "#" and ".." can never change the path.
std::string path_segment(std::string_view text);

}  // namespace kavri::service
