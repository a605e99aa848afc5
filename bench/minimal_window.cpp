// The least a Qt Widgets program does to show a window: the yardstick for the
// dialog's start-up time and idle memory.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Minimal window"));
  window.resize(436, 221);
  window.show();
  return app.exec();
}
