// What the two transfer procedures need from the window that runs them: its
// five texts, the four command controls, the status text and a message box.
// The dialog and the command line each provide one.
#pragma once

#include <cstdint>
#include <string>

namespace qv::ops {

// Control ids of the form.
enum ControlId : int {
  IDC_HOURS = 1000,
  IDC_MINUTES = 1001,
  IDC_SECONDS = 1002,
  IDC_READ = 1003,
  IDC_WRITE = 1004,
  IDC_PATH = 1005,
  IDC_BROWSE = 1006,
  IDC_REPEAT = 1007,
  IDC_SEND = 1008,
  IDC_STATUS = 1009,
};

// The controls a transfer disables while it runs, in this order.
inline constexpr ControlId kCommandControls[] = {IDC_READ, IDC_WRITE, IDC_BROWSE, IDC_SEND};

class QuorvelForm {
 public:
  // The five texts, as the form holds them between exchanges.
  std::string m_strHours = "0";
  std::string m_strMinutes = "0";
  std::string m_strSeconds = "0";
  std::string m_strPath;
  std::string m_strRepeat = "1";

  // true: the controls' texts into the five fields; false: the other way.
  virtual bool UpdateData(bool bSaveAndValidate) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  // Shows the text with an OK button and a warning icon; returns once it is
  // dismissed.
  virtual void ShowMessage(const std::string& text) = 0;
  // The pause that keeps the controls disabled after an interval transfer.
  virtual void PauseAfterTransfer(std::uint32_t milliseconds) = 0;

 protected:
  QuorvelForm() = default;
  QuorvelForm(const QuorvelForm&) = default;
  QuorvelForm& operator=(const QuorvelForm&) = default;
  ~QuorvelForm() = default;
};

}  // namespace qv::ops
