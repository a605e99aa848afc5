#include <QApplication>
#include <QFileInfo>

#include "framework/application.h"

namespace qv::fw {

std::string executable_base_name() {
  if (QCoreApplication::instance() == nullptr) return std::string();
  return QFileInfo(QCoreApplication::applicationFilePath())
      .completeBaseName()
      .toLocal8Bit()
      .toStdString();
}

int AfxWinMain(int& argc, char** argv) {
  QApplication app(argc, argv);
  CWinAppEx* the_app = AfxGetApp();
  if (the_app == nullptr) return 1;
  const QString name = QString::fromLocal8Bit(the_app->AppName().c_str());
  QApplication::setApplicationName(name);
  // Ties the window to the installed desktop entry of the same name.
  QGuiApplication::setDesktopFileName(name);
  if (!the_app->InitInstance()) return 0;
  return QApplication::exec();
}

}  // namespace qv::fw
