// Resource ids of the program: its dialog template, its icon and the
// controls, whose ids the transfer procedures share.
#pragma once

#include "ops/form.h"

namespace qv::app {

inline constexpr int IDD_MAIN_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;

using ops::IDC_BROWSE;
using ops::IDC_HOURS;
using ops::IDC_MINUTES;
using ops::IDC_PATH;
using ops::IDC_READ;
using ops::IDC_REPEAT;
using ops::IDC_SECONDS;
using ops::IDC_SEND;
using ops::IDC_STATUS;
using ops::IDC_WRITE;

}  // namespace qv::app
