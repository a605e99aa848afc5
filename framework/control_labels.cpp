// The label beside an edit, found from the template's rectangles alone.
#include "framework/control_labels.h"

namespace qv::fw {

std::size_t label_of_edit(const DialogTemplate& dialog, std::size_t edit_index) {
  const std::size_t none = dialog.control_count;
  if (edit_index >= dialog.control_count) return none;
  const UnitRect edit = dialog.controls[edit_index].rect;
  if (dialog.controls[edit_index].kind != ControlKind::Edit) return none;
  std::size_t best = none;
  int best_right = 0;
  for (std::size_t i = 0; i < dialog.control_count; ++i) {
    const ControlTemplate& c = dialog.controls[i];
    if (c.kind != ControlKind::Label || c.text == nullptr || *c.text == '\0') continue;
    // Doubled, so the middle of an odd height stays a whole number.
    const int middle2 = 2 * c.rect.y + c.rect.cy;
    const bool on_row = middle2 >= 2 * edit.y && middle2 <= 2 * (edit.y + edit.cy);
    const int right = c.rect.x + c.rect.cx;
    if (!on_row || right > edit.x) continue;
    if (best == none || right > best_right) {
      best = i;
      best_right = right;
    }
  }
  return best;
}

}  // namespace qv::fw
