// Writes a picture of the dialog as it opens to the file named on the command
// line. Run under the offscreen platform by scripts/screenshot.sh.
#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

#include "app/quorvel_dlg.h"
#include "framework/qt/qt_access.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_screenshot OUTPUT.png\n");
    return 2;
  }
  qv::app::CQuorvelDlg dlg;
  if (!dlg.Create()) return 1;
  dlg.ShowWindow();
  QWidget* window = qv::fw::qt::dialog_widget(dlg);
  QApplication::processEvents();
  const QPixmap picture = window->grab();
  if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "dialog_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %dx%d\n", argv[1], picture.width(), picture.height());
  return 0;
}
