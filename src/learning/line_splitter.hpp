#pragma once
// Cuts a byte stream into lines ending in a line feed. Each new piece is scanned once; only the
// unfinished tail after the last line feed is kept, so a long line costs linear time however
// finely it arrives. The tail is bounded: a line longer than the bound is skipped up to its line
// feed without being kept, and the lines after it are cut as before.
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
    template <class OnLine>
    void feed(std::string_view piece, OnLine&& on_line) {
        while (!piece.empty()) {
            const void* found = std::memchr(piece.data(), '\n', piece.size());
            const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - piece.data())
                                          : piece.size();
            if (!skipping_ && end > max_line_ - tail_.size()) {
                ++skipped_;
                skipping_ = true;
                tail_ = std::string();
            }
            if (!found) {
                if (!skipping_) tail_.append(piece);
                return;
            }
            if (skipping_) {
                skipping_ = false;
            } else if (tail_.empty()) {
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

    // How many lines were longer than the bound and skipped (one still arriving included).
    std::size_t skipped() const { return skipped_; }

    // The bytes after the last line feed: a last line without one, discarded at the end (empty
    // while an over-long line is being skipped).
    std::string_view tail() const { return tail_; }

private:
    std::size_t max_line_;
    bool skipping_ = false;
    std::size_t skipped_ = 0;
    std::string tail_;
};

}  // namespace kavri::learning
