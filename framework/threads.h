// Worker threads. A worker calls the dialog from its own thread; those calls
// run on the user-interface thread and return once done.
#pragma once

namespace qv::fw {

using AFX_THREADPROC = unsigned (*)(void* param);

// Starts `proc(param)` at once on a thread of its own. The caller keeps no
// reference to it; the framework joins it on the user-interface thread once
// it has ended. False when no thread could be started.
bool AfxBeginThread(AFX_THREADPROC proc, void* param);

// Threads started by AfxBeginThread that have not yet been joined.
int AfxRunningThreadCount();

// True on the thread that runs the user interface.
bool AfxIsUiThread();

}  // namespace qv::fw
