// The open-file dialog.
#pragma once

#include <string>
#include <vector>

namespace qv::fw {

class CDialog;

// Hides the read-only check box (no backend shows one).
inline constexpr unsigned OFN_HIDEREADONLY = 0x00000004;

class CFileDialog {
 public:
  // `filter` pairs a label with its patterns, each part ended by '|', the list
  // ended by a further '|': "All Files (*.*)|*.*||". `parent` null means the
  // application's main window.
  CFileDialog(bool open_file_dialog, const char* default_ext, const char* file_name, unsigned flags,
              const char* filter, CDialog* parent = nullptr);
  ~CFileDialog();
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // IDOK when a file was chosen, IDCANCEL otherwise (cancel or failure).
  int DoModal();
  // The chosen file's full path.
  std::string GetPathName() const { return m_strPathName; }

 private:
  bool m_bOpen;
  std::string m_strDefExt;
  std::string m_strFileName;
  unsigned m_dwFlags;
  std::string m_strFilter;
  CDialog* m_pParent;
  std::string m_strPathName;
};

struct FilterEntry {
  std::string label;
  std::string patterns;  // as written, ';' between patterns
};

// Splits a '|'-separated filter list; a list cut short ends at the last
// complete pair.
std::vector<FilterEntry> parse_filter(const std::string& filter);

}  // namespace qv::fw
