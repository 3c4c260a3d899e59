#pragma once

#include "shell/poster.hpp"

#include <deque>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace kavri::shell {

// The UI thread's event loop over a GLib main context. The thread that creates it is the UI thread.
// Tasks posted from other threads run in the order they were posted.
class MainLoop final : public Poster {
public:
    explicit MainLoop(GMainContext* context = nullptr);  // nullptr: the default main context
    ~MainLoop() override;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    bool post(Task task) override;
    bool is_ui_thread() const override;

    // UI thread. Runs the loop until quit(); then the loop is closed for good (see close()).
    void run();
    // Any thread.
    void quit();
    // UI thread. Refuses every later post and destroys the tasks still queued, unrun.
    void close();
    bool closed() const;

private:
    static int drain_callback(void* self);
    void drain();

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread::id ui_thread_;
    mutable std::mutex mutex_;
    std::deque<Task> queue_;
    GSource* drain_source_ = nullptr;
    bool closed_ = false;
};

}  // namespace kavri::shell
