#include "app/quorvel_app.h"

#include "app/quorvel_dlg.h"

namespace qv::app {

CQuorvelApp theApp;

CQuorvelApp::CQuorvelApp() : fw::CWinAppEx(true) {}

CQuorvelApp::~CQuorvelApp() = default;

bool CQuorvelApp::InitInstance() {
  fw::CWinAppEx::InitInstance();
  // Names a settings store the program never reads or writes.
  SetRegistryKey("로컬 응용 프로그램 마법사에서 생성된 응용 프로그램");

  CQuorvelDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  // No message loop of our own: the process ends with the dialog.
  return false;
}

}  // namespace qv::app
