#include "app/quorvel_dlg.h"

#include <chrono>
#include <cstdio>
#include <iterator>

#include "app/dialog_ledger.h"
#include "app/main_dialog_template.h"
#include "framework/file_dialog.h"
#include "framework/message_box.h"
#include "ops/data_sender.h"
#include "ops/interval_transfer.h"
#include "usb/usb_channel.h"

namespace qv::app {
namespace {

bool is_command_control(int id) {
  for (ops::ControlId command : ops::kCommandControls) {
    if (command == id) return true;
  }
  return false;
}

}  // namespace

CQuorvelDlg::CQuorvelDlg(fw::CDialog* pParent)
    : fw::CDialog(main_dialog_template(), pParent), m_hIcon(fw::LoadIcon(IDR_MAINFRAME)) {}

CQuorvelDlg::~CQuorvelDlg() = default;

bool CQuorvelDlg::UpdateData(bool bSaveAndValidate) {
  return fw::CDialog::UpdateData(bSaveAndValidate);
}

void CQuorvelDlg::EnableControl(int id, bool enable) {
  GetDlgItem(id).EnableWindow(enable);
  // The last of the command controls back: the focus returns to where the
  // transfer found it, unless the user has since put it somewhere.
  if (enable && id == ops::kCommandControls[std::size(ops::kCommandControls) - 1]) {
    Invoke([this] {
      const int before = m_nFocusBeforeTransfer;
      m_nFocusBeforeTransfer = 0;
      if (before != 0 && IsFocusParked()) GotoDlgCtrl(before);
    });
  }
}

void CQuorvelDlg::SetControlText(int id, const std::string& text) {
  // The send's progress, "i / N": how far a send got, for the ledger.
  int done = 0;
  int of = 0;
  if (id == ops::IDC_STATUS && std::sscanf(text.c_str(), "%d / %d", &done, &of) == 2) {
    m_nRepetitionsShown = done;
  }
  GetDlgItem(id).SetWindowText(text);
}

void CQuorvelDlg::ShowMessage(const std::string& text) { fw::AfxMessageBox(text); }

void CQuorvelDlg::PauseAfterTransfer(std::uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(m_stopLock);
  m_stopWake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [this] { return m_bStopping; });
}

void CQuorvelDlg::DoDataExchange(fw::CDataExchange* pDX) {
  fw::CDialog::DoDataExchange(pDX);
  fw::DDX_Text(pDX, IDC_HOURS, m_strHours);
  fw::DDX_Text(pDX, IDC_MINUTES, m_strMinutes);
  fw::DDX_Text(pDX, IDC_SECONDS, m_strSeconds);
  fw::DDX_Text(pDX, IDC_PATH, m_strPath);
  fw::DDX_Text(pDX, IDC_REPEAT, m_strRepeat);
}

bool CQuorvelDlg::OnInitDialog() {
  fw::CDialog::OnInitDialog();
  SetIcon(m_hIcon, true);
  SetIcon(m_hIcon, false);
  GetDlgItem(IDC_STATUS).SetWindowText("");
  return true;
}

bool CQuorvelDlg::PreTranslateMessage(fw::MSG* pMsg) {
  // Enter and Escape would confirm or cancel the dialog; it closes only
  // through its window's close command.
  if (pMsg->message == fw::WM_KEYDOWN &&
      (pMsg->wParam == fw::VK_ESCAPE || pMsg->wParam == fw::VK_RETURN)) {
    pMsg->wParam = 0;
  }
  return fw::CDialog::PreTranslateMessage(pMsg);
}

void CQuorvelDlg::OnPaint() {
  if (!IsIconic()) {
    fw::CDialog::OnPaint();
    return;
  }
  const int cxIcon = fw::SystemIconWidth();
  const int cyIcon = fw::SystemIconHeight();
  const fw::PixelRect rect = GetClientRect();
  const int x = (rect.width - cxIcon + 1) / 2;
  const int y = (rect.height - cyIcon + 1) / 2;
  DrawIcon(x, y, m_hIcon);
}

bool CQuorvelDlg::OnCommand(int id) {
  switch (id) {
    case IDC_READ:
      OnBnClickedRead();
      return true;
    case IDC_WRITE:
      OnBnClickedWrite();
      return true;
    case IDC_BROWSE:
      OnBnClickedBrowse();
      return true;
    case IDC_SEND:
      OnBnClickedSend();
      return true;
    default:
      return fw::CDialog::OnCommand(id);
  }
}

void CQuorvelDlg::OnCloseWhileThreadsRun() {
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_bStopping = true;
  }
  m_stopWake.notify_all();
  // Ends a device wait under way; every later request fails at once.
  usb::usb_channel().cancel();
}

void CQuorvelDlg::OnBnClickedRead() { StartWorker(&ReadThreadProc); }

void CQuorvelDlg::OnBnClickedWrite() { StartWorker(&WriteThreadProc); }

void CQuorvelDlg::OnBnClickedSend() { StartWorker(&SendThreadProc); }

void CQuorvelDlg::OnBnClickedBrowse() {
  UpdateData(true);
  fw::CFileDialog dlg(true, nullptr, nullptr, fw::OFN_HIDEREADONLY, "All Files (*.*)|*.*||",
                      nullptr);
  if (dlg.DoModal() == fw::IDOK) {
    m_strPath = dlg.GetPathName();
    UpdateData(false);
  }
}

void CQuorvelDlg::DisableCommandControls() {
  // A focused button that greys itself would hand the focus to the next
  // control, an edit with its text selected, where the next key would
  // replace the hours or extend the path. The dialog itself holds the focus
  // meanwhile, where no key edits anything and Tab still moves on.
  const int focused = GetFocusId();
  if (is_command_control(focused)) {
    m_nFocusBeforeTransfer = focused;
    ParkFocus();
  }
  for (ops::ControlId id : ops::kCommandControls) EnableControl(id, false);
}

void CQuorvelDlg::StartWorker(fw::AFX_THREADPROC proc) {
  DisableCommandControls();
  if (!fw::AfxBeginThread(proc, this)) {
    for (ops::ControlId id : ops::kCommandControls) EnableControl(id, true);
  }
}

unsigned CQuorvelDlg::ReadThreadProc(void* pParam) {
  auto& dlg = *static_cast<CQuorvelDlg*>(pParam);
  if (dialog_ledger() != nullptr) return recorded_transfer(dlg, ops::TransferDirection::Read);
  return ops::Quorvel_Thread(dlg, ops::TransferDirection::Read);
}

unsigned CQuorvelDlg::WriteThreadProc(void* pParam) {
  auto& dlg = *static_cast<CQuorvelDlg*>(pParam);
  if (dialog_ledger() != nullptr) return recorded_transfer(dlg, ops::TransferDirection::Write);
  return ops::Quorvel_Thread(dlg, ops::TransferDirection::Write);
}

unsigned CQuorvelDlg::SendThreadProc(void* pParam) {
  auto* dlg = static_cast<CQuorvelDlg*>(pParam);
  dlg->m_nRepetitionsShown = 0;
  const unsigned result =
      dialog_ledger() != nullptr
          ? recorded_send(*dlg, [dlg] { return dlg->m_nRepetitionsShown.load(); })
          : ops::Send_Thread(*dlg);
  // The sender itself leaves the controls alone; they were greyed at the
  // click because the channel serves one request at a time.
  for (ops::ControlId id : ops::kCommandControls) dlg->EnableControl(id, true);
  return result;
}

}  // namespace qv::app
