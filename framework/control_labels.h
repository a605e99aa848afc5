// Which label names which edit, for screen readers. The name a reader speaks
// for an edit is the text the user sees beside it: the label on the edit's
// row, to its left. The template's order cannot say it, because it puts
// every edit before its own label and the next edit right after that label.
#pragma once

#include <cstddef>

#include "framework/dialog_template.h"

namespace qv::fw {

// The index of the label that names the edit at `edit_index`: a label whose
// vertical middle lies within the edit's height and which ends at or before
// the edit's left edge, the nearest such one. `dialog.control_count` when the
// control is no edit or no label stands beside it.
std::size_t label_of_edit(const DialogTemplate& dialog, std::size_t edit_index);

}  // namespace qv::fw
