// The dialog's Send Data against dd, side by side on one simulated device:
// the real dialog (offscreen) sends a 1 MiB file 1000 times, then dd writes
// the same bytes to the same device node, three rounds taking turns. Prints
// the best time of each and the ratio.
// usage: dialog_send_benchmark BLOCK_FILE THOUSAND_BLOCKS_FILE
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/quorvel_app.h"
#include "app/quorvel_dlg.h"
#include "framework/qt/qt_access.h"
#include "framework/threads.h"
#include "sim/builtin_device.h"
#include "sim/device_backend.h"
#include "trace/debug_trace.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BLOCK_FILE THOUSAND_BLOCKS_FILE\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qv::set_trace_sink(&qv::discard_trace);

  std::string error;
  auto device = qv::sim::start_builtin_device(qv::sim::Options{}, &error);
  if (!device) {
    std::fprintf(stderr, "simulated device: %s\n", error.c_str());
    return 1;
  }
  qv::os::install_backend(qv::sim::make_device_backend(device->root()));
  const std::string node = device->root() + "/dev/usb/lp0";

  auto dlg = std::make_unique<qv::app::CQuorvelDlg>();
  qv::app::theApp.m_pMainWnd = dlg.get();
  if (!dlg->Create()) return 1;
  dlg->ShowWindow();
  auto* path = static_cast<QLineEdit*>(qv::fw::qt::control_widget(*dlg, qv::ops::IDC_PATH));
  auto* repeat = static_cast<QLineEdit*>(qv::fw::qt::control_widget(*dlg, qv::ops::IDC_REPEAT));
  auto* send = static_cast<QPushButton*>(qv::fw::qt::control_widget(*dlg, qv::ops::IDC_SEND));
  auto* status = static_cast<QLabel*>(qv::fw::qt::control_widget(*dlg, qv::ops::IDC_STATUS));
  path->setText(QString::fromLocal8Bit(argv[1]));
  repeat->setText(QStringLiteral("1000"));

  // The user-interface thread waits in its event loop as in the program, so
  // the worker's progress calls are served the moment they come.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (qv::fw::AfxRunningThreadCount() == 0 && send->isEnabled()) loop.quit();
  });
  double dialog_s = 1e9;
  double dd_s = 1e9;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer timer;
    timer.start();
    send->click();
    poll.start(10);
    loop.exec();
    poll.stop();
    dialog_s = std::min(dialog_s, timer.nsecsElapsed() / 1e9);
    if (status->text() != QStringLiteral("1000 / 1000")) {
      std::fprintf(stderr, "send ended at \"%s\"\n", status->text().toLocal8Bit().constData());
      return 1;
    }

    timer.restart();
    const int dd = QProcess::execute(
        QStringLiteral("dd"),
        {QStringLiteral("if=") + QString::fromLocal8Bit(argv[2]),
         QStringLiteral("of=") + QString::fromStdString(node), QStringLiteral("bs=1M"),
         QStringLiteral("count=1000"), QStringLiteral("status=none")});
    dd_s = std::min(dd_s, timer.nsecsElapsed() / 1e9);
    if (dd != 0) return 1;
  }

  std::printf("dialog Send Data: %.3f s  %.1f MB/s  (best of 3)\n", dialog_s, 1048.576 / dialog_s);
  std::printf("dd bs=1M:         %.3f s  %.1f MB/s\n", dd_s, 1048.576 / dd_s);
  std::printf("ratio (dialog / dd throughput): %.3f\n", dd_s / dialog_s);

  dlg->Close();
  while (!dlg->IsClosed()) app.processEvents(QEventLoop::AllEvents, 20);
  qv::app::theApp.m_pMainWnd = nullptr;
  return 0;
}
