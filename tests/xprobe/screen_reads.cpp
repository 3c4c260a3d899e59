/*
 * Turns the server's RECORD stream into named requests with the sender's process id. Two
 * connections share the work: control_ sets up the context, looks up process ids and sends the
 * marker, while data_ delivers the recorded stream. After start(), each pump() lets Xlib call
 * on_data(), which passes the data to take(), and take() calls the callback given to start().
 * catch_up() sends a NoOperation and pumps until take() has met one in the stream.
 */
#include "xprobe/screen_reads.hpp"

#include <X11/Xproto.h>
#include <X11/extensions/XRes.h>
#include <poll.h>

namespace kavri::xprobe {
namespace {

constexpr int kGetMonitors = 42;  // RandR 1.5

// The MIT-SHM requests that read pixels or give the server a segment.
const char* shm_request(int minor) {
    switch (minor) {
        case 1: return "ShmAttach";
        case 4: return "ShmGetImage";
        case 6: return "ShmAttachFd";
        default: return nullptr;
    }
}

std::string pid_of(Display* display, XID client) {
    XResClientIdSpec spec{client, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::string pid = "?";
    if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            // The library gives -1 for an entry that holds no process id, which leaves the "?" in
            // place.
            const pid_t found = XResGetClientPid(&values[i]);
            if (found > 0) pid = std::to_string(found);
        }
        XResClientIdsDestroy(count, values);
    }
    return pid;
}

// closure is the object whose start() registered this function. take() becomes the owner of data
// and frees it.
void on_data(XPointer closure, XRecordInterceptData* data) {
    reinterpret_cast<ScreenReads*>(closure)->take(data);
}

}  // namespace

ScreenReads::~ScreenReads() {
    if (context_ != 0) {
        // Done over control_ because data_ is taken up by the running recording. The sync makes
        // the server finish this before the connections close.
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
    }
    if (data_ != nullptr) XCloseDisplay(data_);
    if (control_ != nullptr) XCloseDisplay(control_);
}

std::optional<std::string> ScreenReads::start(Seen seen, bool monitor_listings) {
    seen_ = std::move(seen);
    // When a later step fails, both connections stay open until the destructor closes them.
    control_ = XOpenDisplay(nullptr);
    data_ = XOpenDisplay(nullptr);
    if (control_ == nullptr || data_ == nullptr) return "cannot open the display";
    int first_event = 0, first_error = 0, major = 0, minor = 0;
    // A recorded opcode is a byte from 0 to 255, so -1 matches no request in take().
    if (!XQueryExtension(control_, "MIT-SHM", &shm_major_, &first_event, &first_error)) shm_major_ = -1;
    if (!XRecordQueryVersion(control_, &major, &minor)) return "the server has no RECORD extension";
    if (!monitor_listings || !XQueryExtension(control_, "RANDR", &randr_major_, &first_event, &first_error))
        randr_major_ = -1;
    // The core requests: GetImage, and NoOperation as the marker catch_up() sends.
    XRecordRange* ranges[4] = {XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange()};
    ranges[0]->core_requests.first = ranges[0]->core_requests.last = X_GetImage;
    ranges[1]->core_requests.first = ranges[1]->core_requests.last = X_NoOperation;
    // Counts the ranges in use, which must lie together at the front: without MIT-SHM the RandR
    // range goes into ranges[2], not ranges[3].
    int count = 2;
    if (shm_major_ > 0) {
        ranges[2]->ext_requests.ext_major.first = ranges[2]->ext_requests.ext_major.last =
            static_cast<unsigned char>(shm_major_);
        // All the extension's requests are recorded; take() drops those that shm_request() has no
        // name for.
        ranges[2]->ext_requests.ext_minor.first = 0;
        ranges[2]->ext_requests.ext_minor.last = 255;
        count = 3;
    }
    if (randr_major_ > 0) {
        ranges[count]->ext_requests.ext_major.first = ranges[count]->ext_requests.ext_major.last =
            static_cast<unsigned char>(randr_major_);
        ranges[count]->ext_requests.ext_minor.first = ranges[count]->ext_requests.ext_minor.last = kGetMonitors;
        ++count;
    }
    // Only the marker's own connection is left out of nothing: every client counts.
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, ranges, count);
    for (XRecordRange* range : ranges) XFree(range);
    // The context is made on control_ but enabled on data_. Without this sync the enabling request
    // could reach the server before the context exists.
    XSync(control_, False);
    if (context_ == 0) return "cannot make a recording context";
    if (!XRecordEnableContextAsync(data_, context_, on_data, reinterpret_cast<XPointer>(this)))
        return "cannot start recording";
    return std::nullopt;
}

void ScreenReads::take(XRecordInterceptData* data) {
    if (data->category == XRecordFromClient && data->data_len > 0) {
        // data_len counts units of four bytes, so above zero both bytes are there. The second byte
        // is a minor opcode only in extension requests, so it is used only once the major opcode
        // has matched an extension.
        const int major = data->data[0], minor = data->data[1];
        if (major == X_NoOperation) {
            marker_seen_ = true;
        } else {
            const char* name = major == X_GetImage        ? "GetImage"
                               : major == shm_major_      ? shm_request(minor)
                               : major == randr_major_ && minor == kGetMonitors ? "RRGetMonitors"
                                                                                : nullptr;
            // Asked over control_, since this runs while Xlib is still working through the replies
            // on data_.
            if (name != nullptr && seen_) seen_({name, pid_of(control_, data->id_base)});
        }
    }
    XRecordFreeData(data);
}

bool ScreenReads::pump(std::chrono::milliseconds wait) {
    // Processed on both sides of the poll: first what Xlib may already have read from the socket,
    // which poll() would not show, then what came during the wait.
    XRecordProcessReplies(data_);
    pollfd p{ConnectionNumber(data_), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) < 0 || (p.revents & (POLLHUP | POLLERR)) != 0) return false;
    XRecordProcessReplies(data_);
    return true;
}

bool ScreenReads::catch_up(std::chrono::milliseconds limit) {
    // Cleared before sending, so a marker from an earlier call does not end this wait.
    marker_seen_ = false;
    XNoOp(control_);
    // A NoOperation has no reply and would sit in Xlib's output buffer; the sync sends it and
    // waits until the server has handled it.
    XSync(control_, False);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!marker_seen_ && std::chrono::steady_clock::now() < deadline) {
        if (!pump(std::chrono::milliseconds(50))) return false;
    }
    return marker_seen_;
}

// poll() ignores negative descriptors, so -1 can stand in a caller's list.
int ScreenReads::data_fd() const { return data_ != nullptr ? ConnectionNumber(data_) : -1; }

}  // namespace kavri::xprobe
