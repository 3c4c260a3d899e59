#pragma once
// Records, through the server's RECORD extension, the requests of every client that read the
// screen's pixels (GetImage, ShmGetImage) or give the server a shared segment (ShmAttach,
// ShmAttachFd), and on request those that list the monitors (RRGetMonitors), with the process
// id of the client that sent each.
#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavri::xprobe {

struct ScreenRead {
    std::string request;  // "GetImage", "ShmGetImage", "ShmAttach", "ShmAttachFd" or "RRGetMonitors"
    std::string pid;      // "?" when the server cannot tell
};

class ScreenReads {
public:
    using Seen = std::function<void(const ScreenRead&)>;
    ScreenReads() = default;
    ScreenReads(const ScreenReads&) = delete;
    ScreenReads& operator=(const ScreenReads&) = delete;
    ~ScreenReads();

    // Starts recording on $DISPLAY; the reason when it cannot.
    std::optional<std::string> start(Seen seen, bool monitor_listings = false);
    // Hands over what the server has recorded, waiting up to `wait` for it to send more.
    // False once the server has gone.
    bool pump(std::chrono::milliseconds wait);
    // Waits (bounded) until everything the server did before this call has been handed over.
    bool catch_up(std::chrono::milliseconds limit);
    // The connection recorded data arrives on, to wait for beside other things.
    int data_fd() const;

    // Called from the extension's callback.
    void take(XRecordInterceptData* data);

private:
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
    int shm_major_ = -1;
    int randr_major_ = -1;
    bool marker_seen_ = false;
    Seen seen_;
};

// What a test usually keeps of a recording: each request's name, in order.
inline ScreenReads::Seen names_into(std::vector<std::string>& names) {
    return [&names](const ScreenRead& read) { names.push_back(read.request); };
}

}  // namespace kavri::xprobe
