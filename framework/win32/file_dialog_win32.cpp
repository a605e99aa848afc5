// First: the Windows headers, cleared of macros that clash with the framework's names.
#include "framework/win32/win32_access.h"
// Then the rest.
#include <algorithm>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/dialog.h"
#include "framework/file_dialog.h"
#include "framework/message_box.h"

namespace qv::fw {
namespace {

// Room for the longest path the system accepts, so a deep folder is never
// cut short (a cut path would name another file).
constexpr std::size_t kFileBufferSize = 32768;

}  // namespace

int CFileDialog::DoModal() {
  CDialog* owner = m_pParent != nullptr ? m_pParent : AfxGetMainWnd();
  // The system takes the filter as label and patterns, each ended by a zero,
  // the list ended by one more: "All Files (*.*)\0*.*\0\0".
  std::string filter;
  for (const FilterEntry& entry : parse_filter(m_strFilter)) {
    filter += entry.label;
    filter += '\0';
    filter += entry.patterns;
    filter += '\0';
  }
  filter += '\0';
  std::vector<char> file(kFileBufferSize, '\0');
  if (m_strFileName.size() < file.size()) {
    std::copy(m_strFileName.begin(), m_strFileName.end(), file.begin());
  }

  OPENFILENAMEA request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = owner != nullptr ? win32::dialog_hwnd(*owner) : nullptr;
  request.lpstrFilter = filter.size() > 1 ? filter.c_str() : nullptr;
  request.nFilterIndex = 1;
  request.lpstrFile = file.data();
  request.nMaxFile = static_cast<DWORD>(file.size());
  request.lpstrDefExt = m_strDefExt.empty() ? nullptr : m_strDefExt.c_str();
  request.Flags = m_dwFlags | OFN_EXPLORER | OFN_ENABLESIZING;
  if (!m_bOpen) request.Flags |= OFN_OVERWRITEPROMPT;
  const BOOL chosen = m_bOpen ? GetOpenFileNameA(&request) : GetSaveFileNameA(&request);
  // Cancelled, or the dialog failed (CommDlgExtendedError says how): either
  // way nothing was chosen.
  if (!chosen) return IDCANCEL;
  m_strPathName.assign(file.data());
  return IDOK;
}

}  // namespace qv::fw
