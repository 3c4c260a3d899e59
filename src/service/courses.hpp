#pragma once
// The pages' course list and the health probe of the Kavri service.
#include "service/credentials.hpp"
#include "service/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace kavri::service {

// courses -> list of CourseCard (write_courses); the error is service_error_text's sentence.
asio::awaitable<std::expected<std::vector<CourseCard>, std::string>> courses(Credentials& credentials);
// service_health -> Health (write_health); the error is the HTTP client's text.
asio::awaitable<std::expected<Health, std::string>> service_health(Credentials& credentials);

}  // namespace kavri::service
