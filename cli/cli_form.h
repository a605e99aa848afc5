// The form the transfer procedures run against on the command line: the five
// texts, no controls to grey, progress as a line on a terminal, and the
// message that a dialog would show kept for the error line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "ops/form.h"

namespace qv::cli {

class CliForm final : public ops::QuorvelForm {
 public:
  explicit CliForm(bool show_progress) : show_progress_(show_progress) {}

  // What the controls hold; UpdateData moves the texts between these and the
  // fields exactly as a dialog's data exchange does.
  std::string hours = "0", minutes = "0", seconds = "0", path, repeat = "1";

  bool UpdateData(bool bSaveAndValidate) override;
  void EnableControl(int /*id*/, bool /*enable*/) override {}
  void SetControlText(int id, const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void PauseAfterTransfer(std::uint32_t /*milliseconds*/) override {}

  // Ends the progress line, if one was drawn.
  void finish_progress();

  // A send sets the status once for each repetition the device took; this
  // counts them, and tells `listener` (on the sending thread) each time.
  int repetitions_done() const { return repetitions_done_; }
  void set_progress_listener(std::function<void(int done)> listener) {
    listener_ = std::move(listener);
  }

  const std::string& message() const { return message_; }
  const std::string& status() const { return status_; }

  // Bytes in one repetition, for the rate shown with the progress.
  void set_block_size(std::uint64_t bytes) { block_size_ = bytes; }
  std::uint64_t block_size() const { return block_size_; }

 private:
  bool show_progress_;
  bool progress_drawn_ = false;
  std::string status_;
  std::string message_;
  std::uint64_t block_size_ = 0;
  int repetitions_done_ = 0;
  std::function<void(int done)> listener_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace qv::cli
