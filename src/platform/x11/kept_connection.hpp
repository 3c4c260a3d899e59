#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/screens.hpp"
#include "platform/x11/connection.hpp"

namespace kavri::platform::x11 {

// A shared-memory segment the X server writes screen pixels into, attached once and kept
// for as long as the screen keeps its size.
class ShmSegment {
public:
    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    // Makes the segment hold `bytes`; false when shared memory cannot be had here.
    bool fit(Connection& c, std::size_t bytes);
    void drop(Connection& c);
    // Forgets the segment without telling a server that is gone.
    void abandon();

    XShmSegmentInfo& info() { return info_; }
    std::uint8_t* data() const { return reinterpret_cast<std::uint8_t*>(info_.shmaddr); }
    bool attached() const { return attached_; }

private:
    XShmSegmentInfo info_{};
    std::size_t bytes_ = 0;
    bool attached_ = false;
};

// The connection the capture facility keeps for its grabs and for the display and window
// lists, with its segment and the last display listing. One thread at a time holds it; a
// lease is that hold. It is opened on first use, opened again when the server went away or
// DISPLAY names another one. A screen change reported by XRandR drops the segment, which the
// next grab builds at the new size; any change of the screen, its outputs or its monitors
// (a monitor set or removed is told only by the root's ConfigureNotify) drops the listing
// and the origin kept with it.
class KeptConnection {
public:
    class Lease {
    public:
        Connection& connection() const { return *connection_; }
        ShmSegment& segment() const { return *segment_; }
        Connection* operator->() const { return connection_; }
        operator Connection&() const { return *connection_; }
        // The connection's own calls, so that code written for a Connection reads the same.
        ::Display* display() const { return connection_->display(); }
        ::Window root() const { return connection_->root(); }
        int screen() const { return connection_->screen(); }
        Atom atom(const char* name) const { return connection_->atom(name); }
        std::optional<std::string> sync_error() const { return connection_->sync_error(); }
        // The primary display's corner on the root, asked of the server once per layout.
        Origin origin() const { return owner_->kept_origin(); }
        // Takes in the screen changes the server has reported since the lease began (Xlib's
        // copy of the screen's size among them), with no round trip when nothing is unanswered.
        void take_in_screen_changes() const { owner_->refresh(); }
        std::optional<std::vector<unsigned long>> cardinals(::Window window, const char* property, Atom type) const {
            return connection_->cardinals(window, property, type);
        }
        std::optional<std::string> text_property(::Window window, const char* property) const {
            return connection_->text_property(window, property);
        }
        // The displays as last listed on this connection, while no change of the layout has
        // been reported since; kept by whoever listed them.
        const std::optional<std::vector<Display>>& listed_displays() const { return owner_->displays_; }
        void keep_displays(std::vector<Display> displays) const { owner_->displays_ = std::move(displays); }

    private:
        friend class KeptConnection;
        Lease(std::unique_lock<std::mutex> lock, KeptConnection* owner, Connection* connection, ShmSegment* segment)
            : lock_(std::move(lock)), owner_(owner), connection_(connection), segment_(segment) {}
        std::unique_lock<std::mutex> lock_;
        KeptConnection* owner_;
        Connection* connection_;
        ShmSegment* segment_;
    };

    // The process's one kept connection.
    static KeptConnection& shared();

    // Waits for the connection, opening it when needed. Errors left over from an earlier
    // holder are dropped, and screen changes are taken in, before it is handed over.
    Result<Lease> lease();

private:
    void refresh();
    void forget();
    Origin kept_origin();
    void layout_changed();

    std::mutex mutex_;
    std::optional<Connection> connection_;
    std::string display_name_;
    ShmSegment segment_;
    std::optional<std::vector<Display>> displays_;
    std::optional<Origin> origin_;
    int randr_event_base_ = -1;
};

// Shorthand for the shared connection's lease.
inline Result<KeptConnection::Lease> kept_connection() { return KeptConnection::shared().lease(); }

}  // namespace kavri::platform::x11
