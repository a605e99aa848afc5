// The parts of the framework that need no user-interface toolkit.
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/dialog.h"
#include "framework/dialog_template.h"
#include "framework/file_dialog.h"

namespace qv::fw {
namespace {

CWinAppEx* g_app = nullptr;

}  // namespace

const ControlTemplate* find_control(const DialogTemplate& dialog, int id) {
  for (std::size_t i = 0; i < dialog.control_count; ++i) {
    if (dialog.controls[i].id == id) return &dialog.controls[i];
  }
  return nullptr;
}

CWinAppEx::CWinAppEx(bool /*smart_update*/) {
  // There is exactly one; a second would have no entry point to run it.
  if (g_app == nullptr) g_app = this;
}

CWinAppEx::~CWinAppEx() {
  if (g_app == this) g_app = nullptr;
}

bool CWinAppEx::InitInstance() { return true; }

const std::string& CWinAppEx::AppName() const {
  if (m_strAppName.empty()) m_strAppName = executable_base_name();
  return m_strAppName;
}

CWinAppEx* AfxGetApp() { return g_app; }

CDialog* AfxGetMainWnd() { return g_app != nullptr ? g_app->m_pMainWnd : nullptr; }

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
  Window control = pDX->m_pDlgWnd->GetDlgItem(id);
  if (pDX->m_bSaveAndValidate) {
    value = control.GetWindowText();
  } else {
    control.SetWindowText(value);
  }
}

bool CDialog::UpdateData(bool bSaveAndValidate) {
  // One trip to the user-interface thread for the whole exchange, so a
  // worker never sees half of it.
  return Invoke([this, bSaveAndValidate] {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
  });
}

bool CDialog::OnInitDialog() {
  // The controls start out showing the fields.
  UpdateData(false);
  return true;
}
bool CDialog::PreTranslateMessage(MSG* /*pMsg*/) { return false; }
void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}
bool CDialog::OnCommand(int /*id*/) { return false; }
void CDialog::OnCloseWhileThreadsRun() {}

CFileDialog::CFileDialog(bool open_file_dialog, const char* default_ext, const char* file_name,
                         unsigned flags, const char* filter, CDialog* parent)
    : m_bOpen(open_file_dialog),
      m_strDefExt(default_ext != nullptr ? default_ext : ""),
      m_strFileName(file_name != nullptr ? file_name : ""),
      m_dwFlags(flags),
      m_strFilter(filter != nullptr ? filter : ""),
      m_pParent(parent) {}

CFileDialog::~CFileDialog() = default;

std::vector<FilterEntry> parse_filter(const std::string& filter) {
  std::vector<FilterEntry> entries;
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type bar = filter.find('|', start);
    if (bar == std::string::npos) break;  // text after the last '|' ends nothing
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // the empty part that ends the list
    entries.push_back(FilterEntry{parts[i], parts[i + 1]});
  }
  return entries;
}

}  // namespace qv::fw
