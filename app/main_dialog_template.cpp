// The main dialog's template: the one description of the window that every
// user-interface backend builds from.
#include "app/main_dialog_template.h"

#include <iterator>

#include "app/resource.h"

namespace qv::app {
namespace {

using fw::ControlKind;
using fw::kStaticId;

// Describes the main window purely as constant data: shared style sets, a table of controls and
// the dialog record that points to it. CQuorvelDlg passes the record to its base class, and the
// resource script writer walks the same table in order, so a change here reaches both. The ids tie
// rows to the dialog's data exchange and command handling.
constexpr unsigned kEdit = fw::kStyleBorder | fw::kStyleTabStop | fw::kStyleAutoHScroll;
constexpr unsigned kLabel = fw::kStyleAlignLeft | fw::kStyleGroup;
constexpr unsigned kButton = fw::kStyleTabStop | fw::kStyleNotDefaultButton;

// Each row gives id, kind, text, {x, y, width, height} and style. Captions and frames share
// kStaticId, so code can address only rows with an id of their own. Keep controls within their
// frame: the first one ends at 11 + 114 = 125, and Read at 71 + 50 = 121.
constexpr fw::ControlTemplate kControls[] = {
    {IDC_HOURS, ControlKind::Edit, nullptr, {43, 20, 20, 12}, kEdit},
    {kStaticId, ControlKind::Label, "Hours", {15, 22, 19, 8}, kLabel},
    {IDC_MINUTES, ControlKind::Edit, nullptr, {43, 35, 20, 12}, kEdit},
    {kStaticId, ControlKind::Label, "Minutes", {15, 37, 25, 8}, kLabel},
    {IDC_SECONDS, ControlKind::Edit, nullptr, {43, 50, 20, 12}, kEdit | fw::kStyleDisabled},
    {kStaticId, ControlKind::Label, "Seconds", {15, 52, 27, 8}, kLabel},
    {kStaticId, ControlKind::GroupBox, "< Set Interval Time >", {11, 8, 114, 58}, fw::kStyleNone},
    {IDC_READ, ControlKind::PushButton, "Read", {71, 22, 50, 14}, kButton},
    {IDC_WRITE, ControlKind::PushButton, "Write", {71, 44, 50, 14}, kButton},
    {kStaticId, ControlKind::Label, "Path", {15, 85, 15, 8}, kLabel},
    {kStaticId, ControlKind::GroupBox, "< Send Data >", {11, 70, 229, 47}, fw::kStyleNone},
    {IDC_PATH, ControlKind::Edit, nullptr, {32, 83, 189, 12}, kEdit},
    {IDC_BROWSE, ControlKind::PushButton, "...", {225, 81, 14, 14}, kButton},
    {kStaticId, ControlKind::Label, "Repeat", {80, 102, 23, 8}, kLabel},
    {IDC_REPEAT, ControlKind::Edit, nullptr, {104, 100, 24, 12}, kEdit},
    {IDC_SEND, ControlKind::PushButton, "Send Data", {189, 98, 50, 14}, kButton},
    {IDC_STATUS,
     ControlKind::Label,
     "(999 / 1000)",
     {136, 101, 42, 8},
     fw::kStyleAlignCenter | fw::kStyleGroup},
};

// The count comes from the array itself, so adding a row needs no second edit.
constexpr fw::DialogTemplate kMainDialog = {
    IDD_MAIN_DIALOG,
    "Quorvel (USB)",
    {0, 0, 249, 126},
    "MS Shell Dlg",
    9,
    fw::kDialogPopup | fw::kDialogCaption | fw::kDialogSystemMenu | fw::kDialogMinimizeBox |
        fw::kDialogModalFrame | fw::kDialogVisible | fw::kDialogAppWindow,
    kControls,
    std::size(kControls),
};

}  // namespace

// The record has static storage, so the reference stays valid throughout the run and callers own
// nothing.
const fw::DialogTemplate& main_dialog_template() { return kMainDialog; }

}  // namespace qv::app
