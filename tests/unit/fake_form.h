// A form that records what the procedures do to it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ops/form.h"

namespace qv::test {

// The five text members stand for the controls and start at values that give a zero interval,
// while the vectors keep calls in the order they came. Nothing resets them between runs, so two
// runs on one form add up.
class FakeForm : public ops::QuorvelForm {
 public:
  // What the controls show.
  std::string hours = "0", minutes = "0", seconds = "0", path, repeat = "1";

  std::vector<std::pair<int, bool>> enables;  // (id, enabled) in order
  std::vector<std::string> statuses;
  std::vector<std::string> messages;
  std::vector<std::uint32_t> pauses;
  std::vector<bool> exchanges;  // UpdateData directions

  // Both arrays list the fields in the same order, so index i pairs a control with its member. All
  // five move on each call: UpdateData(false) without an earlier UpdateData(true) overwrites typed
  // text with stale members.
  bool UpdateData(bool save) override {
    exchanges.push_back(save);
    std::string* controls[] = {&hours, &minutes, &seconds, &path, &repeat};
    std::string* fields[] = {&m_strHours, &m_strMinutes, &m_strSeconds, &m_strPath, &m_strRepeat};
    for (int i = 0; i < 5; ++i) {
      if (save) {
        *fields[i] = *controls[i];
      } else {
        *controls[i] = *fields[i];
      }
    }
    return true;
  }
  void EnableControl(int id, bool enable) override { enables.emplace_back(id, enable); }
  void SetControlText(int id, const std::string& text) override {
    // Texts for other control ids are dropped.
    if (id == ops::IDC_STATUS) statuses.push_back(text);
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void PauseAfterTransfer(std::uint32_t ms) override { pauses.push_back(ms); }
};

}  // namespace qv::test
