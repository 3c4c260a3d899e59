#pragma once
// Cuts a byte stream into lines ending in a line feed. Each new piece is scanned once; only the
// unfinished tail after the last line feed is kept, so a long line costs linear time however
// finely it arrives.
#include <cstring>
#include <string>
#include <string_view>

namespace kavri::learning {

class LineSplitter {
public:
    // Calls `on_line` with every line completed by `piece`, without its line feed (a carriage
    // return before it stays). A view handed to `on_line` is valid only during that call.
    template <class OnLine>
    void feed(std::string_view piece, OnLine&& on_line) {
        while (!piece.empty()) {
            const void* found = std::memchr(piece.data(), '\n', piece.size());
            if (!found) {
                tail_.append(piece);
                return;
            }
            const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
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
    }

    // The bytes after the last line feed: a last line without one, discarded at the end.
    std::string_view tail() const { return tail_; }

private:
    std::string tail_;
};

}  // namespace kavri::learning
