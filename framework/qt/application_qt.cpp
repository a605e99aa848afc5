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

// Qt's own options have one dash (-platform offscreen, -style fusion, ...),
// most of them with a value; QApplication takes them out of the list.
std::size_t toolkit_option_words(const std::vector<std::string>& args, std::size_t index) {
  const std::string& arg = args[index];
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return 0;
  const bool value_follows = index + 1 < args.size() && args[index + 1].rfind('-', 0) != 0;
  return value_follows ? 2 : 1;
}

const char* toolkit_options_help() {
  return "Options of one dash (-platform NAME, -style NAME, ...) go to the toolkit.\n";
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
