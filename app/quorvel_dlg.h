// The "Quorvel (USB)" dialog: the form the transfer procedures run against.
// Read, Write and Send Data each start one worker; "..." picks the data file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/resource.h"
#include "framework/dialog.h"
#include "framework/threads.h"
#include "ops/form.h"

namespace qv::app {

class CQuorvelDlg : public fw::CDialog, public ops::QuorvelForm {
 public:
  explicit CQuorvelDlg(fw::CDialog* pParent = nullptr);
  ~CQuorvelDlg() override;
  CQuorvelDlg(const CQuorvelDlg&) = delete;
  CQuorvelDlg& operator=(const CQuorvelDlg&) = delete;

  enum { IDD = IDD_MAIN_DIALOG };

  // What the workers call, from their own threads.
  bool UpdateData(bool bSaveAndValidate) override;
  void EnableControl(int id, bool enable) override;
  void SetControlText(int id, const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  // Ends early once the dialog is closing.
  void PauseAfterTransfer(std::uint32_t milliseconds) override;

 protected:
  fw::HICON m_hIcon;

  bool OnInitDialog() override;
  bool PreTranslateMessage(fw::MSG* pMsg) override;
  void OnPaint() override;
  void DoDataExchange(fw::CDataExchange* pDX) override;
  bool OnCommand(int id) override;
  void OnCloseWhileThreadsRun() override;

  void OnBnClickedRead();
  void OnBnClickedWrite();
  void OnBnClickedBrowse();
  void OnBnClickedSend();

 private:
  // Greys the four command controls before the worker starts, so no second
  // transfer can start and the direction of this one cannot change.
  void DisableCommandControls();
  void StartWorker(fw::AFX_THREADPROC proc);

  static unsigned ReadThreadProc(void* pParam);
  static unsigned WriteThreadProc(void* pParam);
  static unsigned SendThreadProc(void* pParam);

  // The command control that had the focus when a transfer parked it; only
  // touched on the user-interface thread.
  int m_nFocusBeforeTransfer = 0;

  std::mutex m_stopLock;
  std::condition_variable m_stopWake;
  bool m_bStopping = false;
  // The repetitions the send's progress showed last.
  std::atomic<int> m_nRepetitionsShown{0};
};

}  // namespace qv::app
