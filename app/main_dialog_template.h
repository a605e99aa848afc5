// Template IDD_MAIN_DIALOG: "Quorvel (USB)", 249 x 126 dialog units.
#pragma once

#include "framework/dialog_template.h"

namespace qv::app {

const fw::DialogTemplate& main_dialog_template();

}  // namespace qv::app
