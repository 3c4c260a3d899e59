/*
 * Fetches the course list and probes the service's health, turning each failure into a text for
 * the caller. The list goes through authorized_request with the user's token; the probe uses the
 * HTTP client directly and needs no sign-in.
 */
#include "service/courses.hpp"

#include "service/authorized.hpp"
#include "service/backend.hpp"

namespace kavri::service {

asio::awaitable<std::expected<std::vector<CourseCard>, std::string>> courses(Credentials& credentials) {
    auto request = backend_request("GET", "/library?limit=100", credentials.timeouts().library);
    auto answer = co_await authorized_request(credentials, std::move(request));
    if (!answer) co_return std::unexpected(service_error_text(answer.error()));
    // A successful status can still come with a broken or over-long body. This is tested before
    // parsing, so a partial body is never read as a list.
    if (answer->body_error) co_return std::unexpected(service_error_text(ServiceError::incomplete()));
    auto page = wire::read_text<Page>(answer->body);
    if (!page) co_return std::unexpected(service_error_text(ServiceError::incomplete()));
    std::vector<CourseCard> cards;
    cards.reserve(page->courses.size());
    for (const auto& card : page->courses) cards.push_back(course_card_of(card));
    co_return cards;
}

// Fetches no token, so the probe also works for a signed-out user.
asio::awaitable<std::expected<Health, std::string>> service_health(Credentials& credentials) {
    http::Request request;
    request.url = backend_base() + "/health";
    request.timeout = credentials.timeouts().health;
    request.fresh_connection = true;  // the probe measures a whole connection set-up
    auto result = co_await credentials.http().send(std::move(request));
    if (!result) {
        // A body that broke off gets the same text as one that arrived but could not be parsed
        // below.
        if (result.error().failure == http::Failure::BodyFailed) co_return std::unexpected(std::string("error decoding response body"));
        co_return std::unexpected("error sending request: " + result.error().text);
    }
    auto health = wire::read_text<Health>(result->body);
    if (!health) co_return std::unexpected(std::string("error decoding response body"));
    co_return std::move(*health);
}

}  // namespace kavri::service
