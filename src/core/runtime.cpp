/*
 * Starts the worker threads, with zero counts raised to one, and shuts them down; the work guard
 * keeps idle workers inside run().
 */
#include "core/runtime.hpp"

namespace kavri::app {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : keep_running_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
    if (workers == 0) workers = 1;
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

// May be called again, as the destructor does, but not from a worker, which would join itself. The
// pool is joined while io_ still exists, because finishing jobs post to it.
void Runtime::stop() {
    keep_running_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace kavri::app
