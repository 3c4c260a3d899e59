/*
 * Brings work to the thread that made the loop: a task posted there runs at once, while one from
 * another thread waits in a queue that a GLib idle source empties. The mutex guards the queue, the
 * source and the closed flag, and is not held while a task runs. Closing is final.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

namespace kavri::shell {

MainLoop::MainLoop(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      loop_(g_main_loop_new(context_, FALSE)),
      ui_thread_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() {
    close();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool MainLoop::is_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

bool MainLoop::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool MainLoop::post(Task task) {
    if (is_ui_thread()) {
        if (closed()) return false;
        task();
        return true;
    }
    std::lock_guard lock(mutex_);
    if (closed_) return false;  // the task is destroyed by the caller's copy going out of scope
    queue_.push_back(std::move(task));
    // One source serves the whole queue; later posts only add to it until drain() clears the
    // pointer.
    if (drain_source_ == nullptr) {
        drain_source_ = g_idle_source_new();
        // An idle source starts at a lower priority, where steady ordinary events could hold
        // posted tasks back.
        g_source_set_priority(drain_source_, G_PRIORITY_DEFAULT);
        g_source_set_callback(drain_source_, &MainLoop::drain_callback, this, nullptr);
        g_source_attach(drain_source_, context_);
    }
    return true;
}

int MainLoop::drain_callback(void* self) {
    static_cast<MainLoop*>(self)->drain();
    return G_SOURCE_REMOVE;
}

void MainLoop::drain() {
    std::unique_lock lock(mutex_);
    g_source_unref(drain_source_);
    drain_source_ = nullptr;
    std::deque<Task> batch;
    // Taken out whole so that tasks run unlocked: a task that posts locks this mutex again.
    batch.swap(queue_);
    lock.unlock();
    while (!batch.empty()) {
        // Asked before each task, as the one before may have closed the loop.
        if (closed()) return;  // the rest of the batch is destroyed unrun
        Task task = std::move(batch.front());
        batch.pop_front();
        task();
    }
}

void MainLoop::run() {
    if (closed()) return;
    g_main_loop_run(loop_);
    close();
}

void MainLoop::quit() { g_main_loop_quit(loop_); }

void MainLoop::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        if (drain_source_ != nullptr) {
            // Keeps drain_callback from being called later with a loop that has been freed.
            g_source_destroy(drain_source_);
            g_source_unref(drain_source_);
            drain_source_ = nullptr;
        }
    }
    // Destroyed outside the lock: a task's destructor may post (and be refused).
    dropped.clear();
}

}  // namespace kavri::shell
