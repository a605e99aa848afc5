/*
 * Copies five texts between controls and fields, and turns each status text into a repetition
 * count, a listener call and, if wanted, a redrawn progress line.
 */
#include "cli/cli_form.h"

#include <cstdio>

#include "cli/results_writer.h"

namespace qv::cli {

bool CliForm::UpdateData(bool bSaveAndValidate) {
  // Paired by index with the fields below, so both lists must keep the same order.
  std::string* controls[] = {&hours, &minutes, &seconds, &path, &repeat};
  std::string* fields[] = {&m_strHours, &m_strMinutes, &m_strSeconds, &m_strPath, &m_strRepeat};
  for (int i = 0; i < 5; ++i) {
    if (bSaveAndValidate) {
      *fields[i] = *controls[i];
    } else {
      *controls[i] = *fields[i];
    }
  }
  return true;
}

void CliForm::SetControlText(int id, const std::string& text) {
  if (id != ops::IDC_STATUS) return;
  status_ = text;
  // Counted before the progress check, so repetitions_done() is right even when nothing is drawn.
  const int done = ++repetitions_done_;
  if (listener_) listener_(done);
  if (!show_progress_) return;
  // "i / n" plus the rate so far, redrawn in place.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // An average since the form was constructed: 3 blocks of 1000 bytes after 2 s give 3000 bytes
  // over 2 s.
  const std::string rate = rate_text(static_cast<double>(block_size_) * done, elapsed);
  std::printf("\r%s  %s ", text.c_str(), rate.c_str());
  std::fflush(stdout);
  progress_drawn_ = true;
}

void CliForm::ShowMessage(const std::string& text) { message_ = text; }

void CliForm::finish_progress() {
  if (progress_drawn_) std::printf("\n");
  // Cleared so that a second call prints no extra newline.
  progress_drawn_ = false;
}

}  // namespace qv::cli
