#include "platform/x11/kept_connection.hpp"

#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

namespace kavri::platform::x11 {
namespace {

char* const no_address = reinterpret_cast<char*>(-1);

std::string display_env() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

// A server that went away leaves the socket hung up; Xlib would end the process on the
// next request, so the connection is checked before it is used.
bool hung_up(::Display* display) {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

bool ShmSegment::fit(Connection& c, std::size_t bytes) {
    if (attached_ && bytes_ == bytes) return true;
    drop(c);
    if (!XShmQueryExtension(c.display())) return false;
    info_ = {};
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    bool ok = info_.shmaddr != no_address && XShmAttach(c.display(), &info_);
    ok = ok && !c.sync_error();
    // Marked for removal once both sides are attached, so it goes away with the last detach.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!ok) {
        if (info_.shmaddr != no_address) shmdt(info_.shmaddr);
        info_ = {};
        return false;
    }
    attached_ = true;
    bytes_ = bytes;
    return true;
}

void ShmSegment::drop(Connection& c) {
    if (!attached_) return;
    XShmDetach(c.display(), &info_);
    c.sync_error();
    abandon();
}

void ShmSegment::abandon() {
    if (attached_) shmdt(info_.shmaddr);
    info_ = {};
    bytes_ = 0;
    attached_ = false;
}

KeptConnection& KeptConnection::shared() {
    // Never destroyed: a capture thread that outlived its caller may still hold it at exit.
    static auto* kept = new KeptConnection();
    return *kept;
}

void KeptConnection::layout_changed() {
    displays_.reset();
    origin_.reset();
}

Origin KeptConnection::kept_origin() {
    if (!origin_) origin_ = connection_->origin();
    return *origin_;
}

void KeptConnection::forget() {
    segment_.abandon();
    layout_changed();
    // The Display of a dead server is let go without closing: closing would talk to it.
    if (connection_) connection_->release();
    connection_.reset();
}

Result<KeptConnection::Lease> KeptConnection::lease() {
    std::unique_lock lock(mutex_);
    if (connection_ && hung_up(connection_->display())) forget();
    if (connection_ && display_name_ != display_env()) {
        segment_.drop(*connection_);
        connection_.reset();
        layout_changed();
    }
    if (!connection_) {
        auto opened = Connection::open();
        if (!opened) return failure(opened.error());
        connection_.emplace(std::move(*opened));
        display_name_ = display_env();
        int error_base = 0;
        randr_event_base_ = -1;
        ::Display* display = connection_->display();
        if (XRRQueryExtension(display, &randr_event_base_, &error_base))
            XRRSelectInput(display, connection_->root(),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        else
            randr_event_base_ = -1;
        XSelectInput(display, connection_->root(), StructureNotifyMask);
    }
    refresh();
    return Lease(std::move(lock), this, &*connection_, &segment_);
}

void KeptConnection::refresh() {
    ::Display* display = connection_->display();
    // Whatever an earlier holder left unread is not this holder's. When the server has already
    // answered the last request sent, every error is in and read below, with no round trip.
    const bool answered = XNextRequest(display) - 1 <= XLastKnownRequestProcessed(display);
    if (!answered) connection_->sync_error();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        const bool screen = randr_event_base_ >= 0 && event.type == randr_event_base_ + RRScreenChangeNotify;
        const bool output = randr_event_base_ >= 0 && event.type == randr_event_base_ + RRNotify;
        const bool root = event.type == ConfigureNotify && event.xconfigure.window == connection_->root();
        if (screen || root) XRRUpdateConfiguration(&event);
        if (screen) segment_.drop(*connection_);
        if (screen || output || root) layout_changed();
    }
    if (answered) connection_->drop_error();
}

}  // namespace kavri::platform::x11
