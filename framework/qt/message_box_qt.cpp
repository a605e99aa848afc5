/*
 * Builds the warning box in one lambda and runs it on the user-interface thread, through the main
 * window's Invoke when there is one; program messages go straight to the standard streams.
 */
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <cstdio>

#include "framework/application.h"
#include "framework/dialog.h"
#include "framework/message_box.h"
#include "framework/qt/qt_access.h"
#include "framework/threads.h"

namespace qv::fw {

int AfxMessageBox(const std::string& text) {
  CDialog* owner = AfxGetMainWnd();
  const CWinAppEx* app = AfxGetApp();
  const std::string caption = app != nullptr ? app->AppName() : executable_base_name();
  int result = 0;
  // Capturing locals by reference works because each route below blocks until the lambda has run
  // or been turned away.
  auto show = [owner, &caption, &text, &result] {
    QWidget* parent = owner != nullptr ? qt::dialog_widget(*owner) : nullptr;
    QMessageBox box(QMessageBox::Warning, QString::fromLocal8Bit(caption.c_str()),
                    QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, parent);
    // A path is shown as it is, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Set however the box was dismissed; result stays 0 if the lambda never ran.
    result = IDOK;
  };
  if (owner != nullptr) {
    owner->Invoke(show);
  } else if (AfxIsUiThread()) {
    show();
  } else if (QCoreApplication* qapp = QCoreApplication::instance()) {
    // Blocking on the thread that owns qapp would deadlock, hence the AfxIsUiThread test first.
    QMetaObject::invokeMethod(qapp, show, Qt::BlockingQueuedConnection);
  }
  return result;
}

void ShowProgramMessage(const std::string& text, ProgramMessage kind) {
  std::FILE* stream = kind == ProgramMessage::kError ? stderr : stdout;
  // Written by length, so an embedded zero byte does not cut the text; no newline is added.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace qv::fw
