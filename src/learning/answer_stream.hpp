#pragma once
// The line protocol of the streamed question reply. Each line is one JSON value; objects whose
// string "type" is "say", "error", "ring" or "done" act, everything else is skipped. The reply
// is read to its end and decided once: the last "done" result, else the last "error" detail
// (status 502), else incomplete. A body that breaks off is unreachable, whatever it carried.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "learning/line_splitter.hpp"
#include "learning/records.hpp"
#include "service/service_error.hpp"
#include "wire/answer_parts.hpp"

namespace kavri::learning {

struct StreamHooks {
    std::function<void(const std::string& text)> say;  // a "say" line's text, unchanged
    std::function<void(const wire::Early& ring)> ring; // a "ring" line that reads as an Early
};

// Far above any real line (a "done" result takes a few kilobytes); a longer one is skipped,
// unkept, like a line that is not JSON. What a line may hold is what its reader keeps: memory
// taken for a longer one would stay with the process after it is freed.
inline constexpr std::size_t kMaxStreamLine = 1u << 20;

class AnswerStream {
public:
    explicit AnswerStream(StreamHooks hooks, std::size_t max_line = kMaxStreamLine)
        : hooks_(std::move(hooks)), lines_(max_line) {}

    // One piece of the body, as it arrived; complete lines are acted on before this returns.
    // Always true: the whole body is read, whatever it holds.
    bool feed(std::string_view piece);
    // The body ended normally; a last line without a line feed is dropped unread.
    std::expected<GroundRes, service::ServiceError> finish() const;
    // Lines skipped for their length.
    std::size_t skipped() const { return lines_.skipped(); }
    // The body broke off or ran out of time.
    static service::ServiceError broken() { return service::ServiceError::unreachable(); }

private:
    void handle(std::string_view line);

    StreamHooks hooks_;
    LineSplitter lines_;
    std::optional<GroundRes> result_;
    std::optional<std::string> detail_;
};

}  // namespace kavri::learning
