// Worker threads under Qt: a worker that ends queues its join on the
// application object, which lives on the user-interface thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdint>

#include "framework/threads.h"
#include "framework/worker_registry.h"

namespace qv::fw {

bool AfxBeginThread(AFX_THREADPROC proc, void* param) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  return workers::start(proc, param, [app](std::uint64_t token) {
    // Never blocking: the user-interface thread may be waiting for this very
    // thread to end.
    QMetaObject::invokeMethod(
        app, [token] { workers::ended(token); }, Qt::QueuedConnection);
  });
}

int AfxRunningThreadCount() { return workers::running(); }

bool AfxIsUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace qv::fw
