// Bookkeeping of worker threads shared by every toolkit backend. A worker that
// ends asks its backend to post (never send) worker_ended to the
// user-interface thread, which then joins it: the join takes no time, and the
// user-interface thread never waits for a worker that might be waiting for it.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/threads.h"

namespace qv::fw::workers {

// Runs on the worker thread once `proc` has returned; hands `token` to
// worker_ended on the user-interface thread without waiting.
using PostEnded = std::function<void(std::uint64_t token)>;

// Starts `proc(param)` on a thread of its own. False when none could start.
bool start(AFX_THREADPROC proc, void* param, PostEnded post_ended);
// On the user-interface thread: joins the worker and tells the listeners.
void ended(std::uint64_t token);
// Workers started and not yet joined.
int running();

// Called on the user-interface thread each time a worker has ended and been
// joined. Returns an id for remove_end_listener.
int add_end_listener(std::function<void()> listener);
void remove_end_listener(int id);

}  // namespace qv::fw::workers
