// Worker threads under Qt: a worker that ends hands its join to the
// user-interface thread through a queue of the framework's own.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/threads.h"
#include "framework/worker_registry.h"

namespace qv::fw {
namespace {

// Workers that have ended and wait for the user-interface thread to join
// them. Their tokens pass under this object's lock, not through Qt's event
// queue, whose ordering the thread checker cannot see: the wake-up posted to
// the user-interface thread carries no data, and nothing of ours reads it.
class EndedWorkers final : public QObject {
 public:
  // On the worker, never blocking: the user-interface thread may be waiting
  // for this very thread to end.
  void post(std::uint64_t token) {
    std::lock_guard<std::mutex> hold(lock_);
    tokens_.push_back(token);
    if (wake_posted_) return;
    wake_posted_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
  }

 protected:
  void customEvent(QEvent* /*wake_up*/) override {
    std::vector<std::uint64_t> ended;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended.swap(tokens_);
      wake_posted_ = false;
    }
    for (std::uint64_t token : ended) workers::ended(token);
  }

 private:
  std::mutex lock_;
  std::vector<std::uint64_t> tokens_;
  bool wake_posted_ = false;
};

// Made on first use and kept for the life of the process, as a worker may
// end at any time; it lives on the user-interface thread.
EndedWorkers* ended_workers(QCoreApplication* app) {
  static EndedWorkers* const receiver = [app] {
    auto* r = new EndedWorkers;
    r->moveToThread(app->thread());
    return r;
  }();
  return receiver;
}

}  // namespace

bool AfxBeginThread(AFX_THREADPROC proc, void* param) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  EndedWorkers* ended = ended_workers(app);
  return workers::start(proc, param, [ended](std::uint64_t token) { ended->post(token); });
}

int AfxRunningThreadCount() { return workers::running(); }

bool AfxIsUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace qv::fw
