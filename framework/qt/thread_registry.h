// Worker bookkeeping shared by the Qt backend's pieces.
#pragma once

#include <functional>

namespace qv::fw::qt {

// Called on the user-interface thread each time a worker has ended and been
// joined. Returns an id for remove_thread_end_listener.
int add_thread_end_listener(std::function<void()> listener);
void remove_thread_end_listener(int id);

}  // namespace qv::fw::qt
