#pragma once
// Cuts a byte stream into lines ending in a line feed. Each new piece is scanned once; only the
// unfinished tail after the last line feed is kept, so a long line costs linear time however
// finely it arrives. The tail is bounded: a line longer than the bound stops the splitter.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kavri::learning {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = std::string::npos) : max_line_(max_line) {}

    // Calls `on_line` with every line completed by `piece`, without its line feed (a carriage
    // return before it stays). A view handed to `on_line` is valid only during that call.
    // False once a line has grown past the bound; the splitter then takes nothing more.
    template <class OnLine>
    bool feed(std::string_view piece, OnLine&& on_line) {
        while (!overflowed_ && !piece.empty()) {
            const void* found = std::memchr(piece.data(), '\n', piece.size());
            const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - piece.data())
                                          : piece.size();
            if (end > max_line_ - tail_.size()) {
                overflowed_ = true;
                tail_ = std::string();
                break;
            }
            if (!found) {
                tail_.append(piece);
                return true;
            }
            if (tail_.empty()) {
                on_line(piece.substr(0, end));
            } else {
                tail_.append(piece.substr(0, end));
                std::string line = std::move(tail_);
                tail_.clear();
                on_line(std::string_view(line));
            }
            piece.remove_prefix(end + 1);
        }
        return !overflowed_;
    }

    bool overflowed() const { return overflowed_; }

    // The bytes after the last line feed: a last line without one, discarded at the end.
    std::string_view tail() const { return tail_; }

private:
    std::size_t max_line_;
    bool overflowed_ = false;
    std::string tail_;
};

}  // namespace kavri::learning
