#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "framework/application.h"
#include "framework/dialog.h"
#include "framework/file_dialog.h"
#include "framework/message_box.h"
#include "framework/qt/qt_access.h"

namespace qv::fw {
namespace {

// "*.*" matches every name on Windows, dotted or not; Qt would take it
// literally and hide files without an extension.
QString qt_patterns(const std::string& patterns) {
  QStringList out;
  for (const QString& p :
       QString::fromLocal8Bit(patterns.c_str()).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString trimmed = p.trimmed();
    out << (trimmed == QLatin1String("*.*") ? QStringLiteral("*") : trimmed);
  }
  return out.join(QLatin1Char(' '));
}

}  // namespace

int CFileDialog::DoModal() {
  CDialog* owner = m_pParent != nullptr ? m_pParent : AfxGetMainWnd();
  QFileDialog dialog(owner != nullptr ? qt::dialog_widget(*owner) : nullptr);
  dialog.setAcceptMode(m_bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(m_bOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!m_strDefExt.empty()) dialog.setDefaultSuffix(QString::fromLocal8Bit(m_strDefExt.c_str()));
  if (!m_strFileName.empty()) dialog.selectFile(QString::fromLocal8Bit(m_strFileName.c_str()));

  // Each entry is shown by its label alone, exactly as written, while Qt
  // matches the translated patterns that follow it in parentheses.
  QStringList filters;
  for (const FilterEntry& entry : parse_filter(m_strFilter)) {
    filters << QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(entry.label.c_str()),
                                             qt_patterns(entry.patterns));
  }
  if (!filters.isEmpty()) {
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(filters);
  }
  if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return IDCANCEL;
  m_strPathName = QDir::toNativeSeparators(QFileInfo(chosen.first()).absoluteFilePath())
                      .toLocal8Bit()
                      .toStdString();
  return IDOK;
}

}  // namespace qv::fw
