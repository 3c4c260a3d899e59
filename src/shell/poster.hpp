#pragma once

#include <functional>

namespace kavri::shell {

// A one-shot piece of work for the UI thread. Destroying it unrun is how a dropped task shows.
using Task = std::move_only_function<void()>;

// Hands tasks to the UI thread.
class Poster {
public:
    virtual ~Poster() = default;
    // On the UI thread the task runs at once, before post returns; from any other thread it is
    // queued on the event loop. False once the loop is gone: the task is then destroyed unrun.
    virtual bool post(Task task) = 0;
    virtual bool is_ui_thread() const = 0;
};

}  // namespace kavri::shell
